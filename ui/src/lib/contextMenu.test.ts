import { describe, expect, it } from 'vitest'
import { buildContextMenu, type ContextMenuProps, type MenuFeature } from './contextMenu'

const f = (name: string, isDir = false, folder = '/data') => ({ name, path: `${folder}/${name}`, is_dir: isDir })

const base: ContextMenuProps = {
  pane: 'local',
  sessionId: 's1',
  leftSessionId: null,
  selectedLocalFiles: [],
  selectedRemoteFiles: [],
  localBookmarks: [],
  remoteBookmarks: [],
  currentLocalPath: '/data',
  currentRemotePath: '/srv',
  isComparing: false,
  isLeftPaneRemote: false,
}

const labels = (props: Partial<ContextMenuProps>, clipboard = 0, features: MenuFeature[] = []) =>
  buildContextMenu({ ...base, ...props }, clipboard, new Set(features)).groups.map((g) => g.map((e) => e.label))

describe('context menu entries', () => {
  // (pane, source, selection, clipboard) → the entries shown, group by group
  it.each<[string, Partial<ContextMenuProps>, number, string[][]]>([
    ['one local file, session open', { selectedLocalFiles: [f('notes.txt')] }, 0, [
      ['Upload', 'Open in Default App'],
      ['Compress to Archive...'],
      ['Duplicate', 'Copy', 'Cut'],
      ['Checksum (MD5 / SHA-256)...', 'Create Symbolic Link...', 'Rename', 'Copy Path', 'Delete'],
      ['Select All', 'Refresh'],
    ]],
    ['three local files', { selectedLocalFiles: [f('a'), f('b'), f('c')] }, 0, [
      ['Upload (3 items)'],
      ['Compress to Archive...'],
      ['Copy', 'Cut'],
      ['Delete (3)'],
      ['Select All', 'Refresh'],
    ]],
    ['one local folder with two on the clipboard, no session', { sessionId: null, selectedLocalFiles: [f('docs', true)] }, 2, [
      ['Compress to Archive...'],
      ['Bookmark Folder'],
      ['Duplicate', 'Copy', 'Cut', 'Paste into Folder (2 items)'],
      ['Calculate Directory Size', 'Create Symbolic Link...', 'Rename', 'Copy Path', 'Delete'],
      ['Select All', 'Refresh'],
    ]],
    ['a local archive', { selectedLocalFiles: [f('backup.tar.gz')] }, 0, [
      ['Upload', 'Open in Default App'],
      ['Extract Archive Here', 'Extract to Folder...', 'Compress to Archive...'],
      ['Duplicate', 'Copy', 'Cut'],
      ['Checksum (MD5 / SHA-256)...', 'Create Symbolic Link...', 'Rename', 'Copy Path', 'Delete'],
      ['Select All', 'Refresh'],
    ]],
    ['the empty local area with one on the clipboard', {}, 1, [
      ['New File', 'New Directory', 'Create Symbolic Link...', 'Paste (1 item)'],
      ['Reveal in File Explorer', 'Bookmark Current Folder'],
      ['Select All', 'Refresh'],
    ]],
    ['the empty right pane without a session', { pane: 'remote', sessionId: null }, 3, []],
    ['the empty right pane', { pane: 'remote' }, 0, [
      ['New File', 'New Directory', 'Create Symbolic Link...'],
      ['Open in Terminal', 'Bookmark Current Folder'],
      ['Select All', 'Refresh'],
    ]],
    ['one remote file', { pane: 'remote', selectedRemoteFiles: [f('report.pdf', false, '/srv')] }, 0, [
      ['Download', 'Permissions (chmod)...'],
      ['Compress to Archive...'],
      ['Duplicate', 'Copy', 'Cut'],
      ['Checksum (MD5 / SHA-256)...', 'Create Symbolic Link...', 'Rename', 'Copy Path', 'Delete'],
      ['Select All', 'Refresh'],
    ]],
    ['one remote folder, left pane on another session, two on the clipboard', { pane: 'remote', isLeftPaneRemote: true, leftSessionId: 's2', selectedRemoteFiles: [f('www', true, '/srv')] }, 2, [
      ['Transfer to Left Server', 'Permissions (chmod)...'],
      ['Compress to Archive...'],
      ['Open in Terminal', 'Bookmark Folder'],
      ['Duplicate', 'Copy', 'Cut', 'Paste into Folder (2 items)'],
      ['Calculate Directory Size', 'Create Symbolic Link...', 'Rename', 'Copy Path', 'Delete'],
      ['Select All', 'Refresh'],
    ]],
    ['two files on the left pane showing a session', { isLeftPaneRemote: true, leftSessionId: 's2', selectedLocalFiles: [f('a'), f('b')] }, 0, [
      ['Transfer to Remote Server (2 items)'],
      ['Compress to Archive...'],
      ['Copy', 'Cut'],
      ['Delete (2)'],
      ['Select All', 'Refresh'],
    ]],
    ['a remote file with the right pane session gone', { pane: 'remote', sessionId: null, selectedRemoteFiles: [f('x', false, '/srv')] }, 1, [
      ['Rename', 'Copy Path', 'Delete'],
    ]],
  ])('%s', (_name, props, clipboard, expected) => {
    expect(labels(props, clipboard)).toEqual(expected)
  })

  it('entries of features the build has appear only when given', () => {
    const all: MenuFeature[] = ['quickLook', 'edit', 'externalEditor', 'pairFolder', 'search', 'compare']
    expect(labels({ pane: 'remote', selectedRemoteFiles: [f('a.txt', false, '/srv')] }, 0, all)[0]).toEqual([
      'Download', 'Quick Look', 'View / Edit (Built-in)', 'External Editor', 'Permissions (chmod)...',
    ])
    expect(labels({ isComparing: true }, 0, all)[1]).toEqual(['Reveal in File Explorer', 'Pair with Remote (Live Auto-Sync)', 'Exit Directory Comparison', 'Bookmark Current Folder'])
  })

  it('events carry the pane and the entries; delete goes to the side the pane shows', () => {
    const sel = [f('a'), f('b')]
    const model = buildContextMenu({ ...base, isLeftPaneRemote: true, leftSessionId: 's2', selectedLocalFiles: sel }, 0)
    const byKey = Object.fromEntries(model.groups.flat().map((e) => [e.key, e]))
    expect(byKey.transfer).toMatchObject({ event: 'batchUpload', args: [sel] })
    expect(byKey.copy).toMatchObject({ event: 'copy', args: ['local', sel] })
    expect(byKey.delete).toMatchObject({ event: 'batchDeleteLocal', args: [sel] })
    const right = buildContextMenu({ ...base, pane: 'remote', selectedRemoteFiles: sel }, 0)
    expect(right.groups.flat().find((e) => e.key === 'delete')).toMatchObject({ event: 'batchDeleteRemote' })
    expect(right.groups.flat().find((e) => e.key === 'transfer')).toMatchObject({ event: 'batchDownload' })
  })

  it.each<[Partial<ContextMenuProps>, string, string, string]>([
    [{}, 'laptop', 'data', 'Local Folder'],
    [{ currentLocalPath: '/' }, 'laptop', '/', 'Local Folder'],
    [{ currentLocalPath: '' }, 'laptop', 'Root', 'Local Folder'],
    [{ currentLocalPath: 'C:\\' }, 'laptop', 'C:\\', 'Local Folder'],
    [{ pane: 'remote' }, 'server', 'srv', 'Remote Folder'],
    [{ selectedLocalFiles: [f('docs', true)] }, 'laptop', 'docs', 'Directory'],
    [{ pane: 'remote', selectedRemoteFiles: [f('a'), f('b')] }, 'server', '2 items selected', 'Selection'],
  ])('header of %j', (props, icon, title, subtitle) => {
    expect(buildContextMenu({ ...base, ...props }, 0).header).toEqual({ icon, title, subtitle })
  })

  it('bookmark entries are filled when the path is bookmarked in that pane\'s list', () => {
    const model = buildContextMenu({ ...base, localBookmarks: ['/data'] }, 0)
    expect(model.groups.flat().find((e) => e.key === 'bookmark')).toMatchObject({ label: 'Remove from Bookmarks', icon: 'bookmark-filled' })
  })
})
