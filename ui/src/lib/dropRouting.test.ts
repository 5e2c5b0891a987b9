import { describe, expect, it } from 'vitest'
import {
  dragPayload,
  parentFolder,
  readDragPayload,
  routeDrop,
  withoutSelfDrops,
  type DragFile,
  type DragRecord,
  type DropContext,
  type DropData,
  type DropPlace,
} from './dropRouting'

const f = (path: string, is_dir = false): DragFile => ({ name: path.split('/').pop()!, path, is_dir, size: 1, modified: 0 })
const files = [f('/src/a.txt')]
const local: DropData = { kind: 'record', record: { source: 'local', fromPane: 'left', files } }
const fromRight = (sessionId = 'S'): DropData => ({ kind: 'record', record: { source: 'remote', sessionId, fromPane: 'right', files } })
const fromLeft = (sessionId: string): DropData => ({ kind: 'record', record: { source: 'remote', sessionId, fromPane: 'left', files } })
const desktop: DropData = { kind: 'desktop', paths: ['/home/me/x.txt'] }

// Right pane on session S; the left pane on the local disk (left: null) or on a session.
const ctx = (left: string | null, copyModifier = false): DropContext => ({ activeSession: 'S', leftSession: left, copyModifier })
const right: DropPlace = { on: 'right-pane', session: 'S' }
const leftPane: DropPlace = { on: 'left-pane' }
const folderRow = (side: 'local' | 'remote', session: string | null = null): DropPlace => ({ on: 'folder', side, session })

describe('routeDrop', () => {
  it.each<[string, DropData, DropPlace, DropContext, string, Record<string, unknown>?]>([
    // source pane × target × modifier × session
    ['local files onto the right pane upload', local, right, ctx(null), 'upload'],
    ['local files onto a remote folder row upload', local, folderRow('remote', 'S'), ctx(null), 'upload'],
    ['local files onto the local pane do nothing', local, leftPane, ctx(null), 'none'],
    ['local files onto a local folder row copy locally', local, folderRow('local'), ctx(null), 'copy-local'],
    ['right files onto the left pane download', fromRight(), leftPane, ctx(null), 'download'],
    ['right files onto a local folder row download', fromRight(), folderRow('local'), ctx(null), 'download'],
    ['right files onto the left pane showing a session download into it', fromRight(), leftPane, ctx('L'), 'download'],
    ['right files onto the right pane move', fromRight(), right, ctx(null), 'move-remote', { session: 'S' }],
    ['right files onto a right folder row move', fromRight(), folderRow('remote', 'S'), ctx(null), 'move-remote'],
    ['right files onto a right folder row with Ctrl copy', fromRight(), folderRow('remote', 'S'), ctx(null, true), 'copy-remote'],
    ['right files onto the right pane with Ctrl copy', fromRight(), right, ctx(null, true), 'copy-remote'],
    ['left-session files onto the right pane copy server to server', fromLeft('L'), right, ctx('L'), 'remote-to-remote', { from: 'L', to: 'S' }],
    ['same server on both sides: still server to server', fromLeft('S'), right, ctx('S'), 'remote-to-remote', { from: 'S', to: 'S' }],
    ['same server on both sides with Ctrl: server to server', fromLeft('S'), right, ctx('S', true), 'remote-to-remote'],
    ['left-session files dropped on their own pane do nothing', fromLeft('L'), leftPane, ctx('L'), 'none'],
    ['left-session files onto a left folder row copy within it', fromLeft('L'), folderRow('remote', 'L'), ctx('L'), 'remote-to-remote', { from: 'L', to: 'L' }],
    ['right files onto a left-session folder row copy across', fromRight(), folderRow('remote', 'L'), ctx('L'), 'remote-to-remote', { from: 'S', to: 'L' }],
    ['desktop files onto the right pane upload', desktop, right, ctx(null), 'desktop-upload', { session: 'S' }],
    ['desktop files onto the local pane copy', desktop, leftPane, ctx(null), 'desktop-copy-local'],
    ['desktop files onto the left session upload to it', desktop, leftPane, ctx('L'), 'desktop-upload', { session: 'L' }],
    ['desktop files onto a local folder row copy', desktop, folderRow('local'), ctx(null), 'desktop-copy-local'],
    ['desktop files onto a left-session folder row upload to that session', desktop, folderRow('remote', 'L'), ctx('L'), 'desktop-upload', { session: 'L' }],
    ['no drop data', { kind: 'none' }, right, ctx(null), 'none'],
    ['desktop drop without paths', { kind: 'desktop', paths: [] }, right, ctx(null), 'none'],
  ])('%s', (_what, data, place, context, kind, extra) => {
    const action = routeDrop(data, place, '/dest', context)
    expect(action.kind).toBe(kind)
    if (extra) expect(action).toMatchObject(extra)
    if (kind !== 'none') expect(action).toMatchObject({ folder: '/dest' })
  })

  it('without a session the right pane and remote rows take nothing', () => {
    const none: DropContext = { activeSession: null, leftSession: null, copyModifier: false }
    expect(routeDrop(local, { on: 'right-pane', session: null }, '/d', none).kind).toBe('none')
    expect(routeDrop(desktop, { on: 'folder', side: 'remote', session: null }, '/d', none).kind).toBe('none')
    expect(routeDrop(fromRight(), leftPane, '/d', none).kind).toBe('none')
  })
})

describe('withoutSelfDrops', () => {
  it.each<[string, DragFile[], string | null, string | null, string, string[]]>([
    ['same session and folder: skipped', [f('/w/a.txt'), f('/w/b')], 'S', 'S', '/w', ['a.txt', 'b']],
    ['a trailing slash is the same folder', [f('/w/a.txt')], 'S', 'S', '/w/', ['a.txt']],
    ['another folder of the same session goes', [f('/w/a.txt')], 'S', 'S', '/w/sub', []],
    ['another session goes', [f('/w/a.txt')], 'S', 'T', '/w', []],
    ['a folder into itself is skipped', [f('/w/d', true)], 'S', 'S', '/w/d', ['d']],
    ['a folder into its own subfolder is skipped', [f('/w/d', true)], null, null, '/w/d/e', ['d']],
    ['a file into a similarly named folder goes', [f('/w/d', true)], null, null, '/w/dd', []],
    ['items below the root', [f('/a.txt')], 'S', 'S', '/', ['a.txt']],
  ])('%s', (_what, list, from, to, folder, skipped) => {
    const result = withoutSelfDrops(list, from, to, folder)
    expect(result.skipped.map((e) => e.name)).toEqual(skipped)
    expect(result.kept.length + result.skipped.length).toBe(list.length)
  })

  it.each<[string, string]>([
    ['/a/b', '/a'],
    ['/a', '/'],
    ['C:\\x\\y', 'C:\\x'],
    ['C:\\y', 'C:\\'],
    ['plain', ''],
  ])('the folder of %s is %s', (path, folder) => expect(parentFolder(path)).toBe(folder))
})

describe('the drag payload', () => {
  const record: DragRecord = { source: 'remote', sessionId: 'S', fromPane: 'right', files: [f('/w/it\'s "x"')] }

  it('reads back what was written', () => {
    expect(readDragPayload(dragPayload(record))).toEqual(record)
  })

  it.each<[string, string]>([
    ['not JSON', 'hello'],
    ['another program\'s JSON', '{"files":[{"path":"/x","name":"x"}]}'],
    ['no entries with a path', JSON.stringify({ type: 'velmoxia-drag', source: 'local', fromPane: 'left', files: [{ name: 'x' }] })],
    ['an unknown source', JSON.stringify({ type: 'velmoxia-drag', source: 'ftp', fromPane: 'left', files: [f('/x')] })],
  ])('ignores %s', (_what, text) => expect(readDragPayload(text)).toBeNull())
})
