// The entries of the file view's right-click menu, from where it was opened (pane, and whether that
// pane shows the local disk or a session), the selection and the clipboard. The menu performs
// nothing: each entry names the event the browser turns into an action, with its arguments.
// Entries of features this build does not have (the editor, the preview, external editing, folder
// pairing, search, directory comparison) appear only when the browser says it has them.
import { isArchiveName } from './fileDisplay'

export type MenuEvent =
  | 'batchUpload'
  | 'batchDownload'
  | 'quickLook'
  | 'edit'
  | 'openInExternalEditor'
  | 'pairFolder'
  | 'searchRemote'
  | 'openInDefaultApp'
  | 'permissions'
  | 'openInTerminal'
  | 'extractHere'
  | 'extractToFolder'
  | 'compress'
  | 'newFile'
  | 'newFolder'
  | 'newSymlink'
  | 'rename'
  | 'copyPath'
  | 'toggleBookmark'
  | 'toggleComparison'
  | 'selectAll'
  | 'batchDeleteLocal'
  | 'batchDeleteRemote'
  | 'refresh'
  | 'copy'
  | 'cut'
  | 'paste'
  | 'duplicate'
  | 'calculateDirSize'
  | 'calculateChecksum'

export type MenuFeature = 'quickLook' | 'edit' | 'externalEditor' | 'pairFolder' | 'search' | 'compare'

export interface MenuItemEntry {
  name: string
  path: string
  is_dir: boolean
}

export interface ContextMenuProps {
  pane: 'local' | 'remote'
  sessionId: string | null
  leftSessionId: string | null
  selectedLocalFiles: readonly MenuItemEntry[]
  selectedRemoteFiles: readonly MenuItemEntry[]
  localBookmarks: readonly string[]
  remoteBookmarks: readonly string[]
  currentLocalPath: string
  currentRemotePath: string
  isComparing: boolean
  isLeftPaneRemote: boolean
}

export interface MenuEntry {
  key: string
  label: string
  icon: string
  event: MenuEvent
  args: unknown[]
  shortcut?: string
  title?: string
  tag?: string
  danger?: boolean
}

export interface ContextMenuModel {
  header: { icon: 'server' | 'laptop'; title: string; subtitle: string }
  groups: MenuEntry[][]
}

function lastComponent(path: string): string {
  if (!path) return 'Root'
  if (path === '/' || path === 'C:/' || path === 'C:\\') return path
  const parts = path.split(/[\\/]/).filter((p) => p !== '')
  return parts.at(-1) ?? path
}

const countSuffix = (n: number) => (n > 1 ? ` (${n} items)` : '')
const clipboardLabel = (k: number) => `(${k} ${k === 1 ? 'item' : 'items'})`

export function buildContextMenu(p: ContextMenuProps, clipboardCount: number, features: ReadonlySet<MenuFeature> = new Set()): ContextMenuModel {
  const onLeft = p.pane === 'local'
  const selection = onLeft ? p.selectedLocalFiles : p.selectedRemoteFiles
  const n = selection.length
  const one = n === 1 ? selection[0] : null
  const oneFile = one && !one.is_dir ? one : null
  const oneFolder = one && one.is_dir ? one : null
  const remoteMenu = !onLeft || p.isLeftPaneRemote
  const menuSession = onLeft ? (p.isLeftPaneRemote ? p.leftSessionId ?? p.sessionId : null) : p.sessionId
  const currentFolder = onLeft ? p.currentLocalPath : p.currentRemotePath
  const bookmarks = onLeft ? p.localBookmarks : p.remoteBookmarks
  const has = (f: MenuFeature) => features.has(f)
  const paneArg = p.pane

  const header = {
    icon: remoteMenu ? ('server' as const) : ('laptop' as const),
    title: n === 0 ? lastComponent(currentFolder) : n === 1 ? one?.name || '1 item' : `${n} items selected`,
    subtitle: n === 0 ? (remoteMenu ? 'Remote Folder' : 'Local Folder') : n === 1 ? (one!.is_dir ? 'Directory' : 'File') : 'Selection',
  }

  const groups: MenuEntry[][] = []
  const group = (...entries: Array<MenuEntry | false | null | undefined>) => {
    const kept = entries.filter((e): e is MenuEntry => !!e)
    if (kept.length > 0) groups.push(kept)
  }
  const e = (key: string, label: string, icon: string, event: MenuEvent, args: unknown[], extra: Partial<MenuEntry> = {}): MenuEntry => ({
    key,
    label,
    icon,
    event,
    args,
    ...extra,
  })
  const bookmarkEntry = (path: string, current: boolean) => {
    const marked = bookmarks.includes(path)
    const label = current ? (marked ? 'Remove from Bookmarks' : 'Bookmark Current Folder') : marked ? 'Remove Bookmark' : 'Bookmark Folder'
    return e('bookmark', label, marked ? 'bookmark-filled' : 'bookmark', 'toggleBookmark', [paneArg, path])
  }
  const compareEntry = () =>
    has('compare') && e('compare', p.isComparing ? 'Exit Directory Comparison' : 'Compare Directories', 'compare', 'toggleComparison', [])
  const pasteInto = (folder: MenuItemEntry | null) =>
    clipboardCount > 0 && folder && e('paste-into', `Paste into Folder ${clipboardLabel(clipboardCount)}`, 'paste', 'paste', [paneArg, folder.path], { shortcut: 'Ctrl+V' })
  const pasteHere = () => clipboardCount > 0 && e('paste', `Paste ${clipboardLabel(clipboardCount)}`, 'paste', 'paste', [paneArg], { shortcut: 'Ctrl+V' })
  const deleteEntry = (event: MenuEvent) =>
    e('delete', n > 1 ? `Delete (${n})` : 'Delete', 'delete', event, [selection], { shortcut: 'F8', danger: true })
  const selectAndRefresh = () =>
    group(e('select-all', 'Select All', 'select-all', 'selectAll', [paneArg], { shortcut: 'Ctrl+A' }), e('refresh', 'Refresh', 'refresh', 'refresh', [paneArg], { shortcut: 'F5' }))
  const archiveEntries = () => [
    one && isArchiveName(one.name) && e('extract-here', 'Extract Archive Here', 'extract', 'extractHere', [paneArg, one]),
    one && isArchiveName(one.name) && e('extract-to', 'Extract to Folder...', 'folder-open', 'extractToFolder', [paneArg, one]),
    e('compress', 'Compress to Archive...', 'archive', 'compress', [paneArg]),
  ]
  const fileEntries = () => [
    one && e('duplicate', 'Duplicate', 'duplicate', 'duplicate', [paneArg, one], { shortcut: 'Ctrl+D' }),
    e('copy', 'Copy', 'copy', 'copy', [paneArg, selection], { shortcut: 'Ctrl+C' }),
    e('cut', 'Cut', 'cut', 'cut', [paneArg, selection], { shortcut: 'Ctrl+X' }),
    pasteInto(oneFolder),
  ]
  const itemActions = (withSession: boolean) => [
    withSession && oneFolder && e('dir-size', 'Calculate Directory Size', 'dir-size', 'calculateDirSize', [paneArg, oneFolder.path]),
    withSession && oneFile && e('checksum', 'Checksum (MD5 / SHA-256)...', 'checksum', 'calculateChecksum', [paneArg, oneFile]),
    withSession && one && e('symlink', 'Create Symbolic Link...', 'symlink', 'newSymlink', [paneArg, one]),
    one && e('rename', 'Rename', 'rename', 'rename', [paneArg, one], { shortcut: 'F2' }),
    one && e('copy-path', 'Copy Path', 'copy', 'copyPath', [one.path]),
  ]

  if (!remoteMenu) {
    const session = !!p.sessionId
    if (n > 0) {
      group(
        session && e('upload', `Upload${countSuffix(n)}`, 'upload', 'batchUpload', [selection]),
        has('quickLook') && oneFile && e('quick-look', 'Quick Look', 'eye', 'quickLook', ['local', oneFile], { shortcut: 'Space' }),
        has('edit') && oneFile && e('edit', 'View / Edit', 'code', 'edit', ['local', oneFile]),
        oneFile && e('open-default', 'Open in Default App', 'open-external', 'openInDefaultApp', [oneFile.path]),
      )
      group(...archiveEntries())
      group(
        has('pairFolder') && session && oneFolder && e('pair', 'Pair Folder (Live Auto-Sync)', 'sync', 'pairFolder', [oneFolder.path]),
        oneFolder && bookmarkEntry(oneFolder.path, false),
      )
      group(...fileEntries())
      group(...itemActions(true), deleteEntry('batchDeleteLocal'))
    } else {
      group(
        e('new-file', 'New File', 'new-file', 'newFile', ['local']),
        e('new-folder', 'New Directory', 'new-folder', 'newFolder', ['local']),
        e('symlink', 'Create Symbolic Link...', 'symlink', 'newSymlink', ['local']),
        pasteHere(),
      )
      group(
        e('reveal', 'Reveal in File Explorer', 'open-external', 'openInDefaultApp', [currentFolder]),
        has('pairFolder') && session && e('pair', 'Pair with Remote (Live Auto-Sync)', 'sync', 'pairFolder', [currentFolder]),
        session && compareEntry(),
        bookmarkEntry(currentFolder, true),
      )
    }
    selectAndRefresh()
    return { header, groups }
  }

  const s = !!menuSession
  if (n > 0) {
    const transferLabel = onLeft ? 'Transfer to Remote Server' : p.isLeftPaneRemote ? 'Transfer to Left Server' : 'Download'
    group(
      s && e('transfer', `${transferLabel}${countSuffix(n)}`, onLeft ? 'upload' : 'download', onLeft ? 'batchUpload' : 'batchDownload', [selection]),
      s && has('quickLook') && oneFile && e('quick-look', 'Quick Look', 'eye', 'quickLook', [paneArg, oneFile], { shortcut: 'Space' }),
      s && has('edit') && oneFile && e('edit', 'View / Edit (Built-in)', 'code', 'edit', [paneArg, oneFile]),
      s &&
        has('externalEditor') &&
        oneFile &&
        e('external-editor', 'External Editor', 'open-external', 'openInExternalEditor', [oneFile], {
          tag: ' Live Sync ',
          title: 'Open in external editor (VS Code / system default) with live auto-upload on save',
        }),
      s && one && e('permissions', 'Permissions (chmod)...', 'shield', 'permissions', [one]),
    )
    if (s) group(...archiveEntries())
    group(
      s && oneFolder && e('terminal', 'Open in Terminal', 'terminal', 'openInTerminal', [oneFolder.path]),
      s && has('search') && oneFolder && e('search', 'Search & SSH Grep', 'search', 'searchRemote', [oneFolder.path], { shortcut: 'Ctrl+Shift+F' }),
      s && oneFolder && bookmarkEntry(oneFolder.path, false),
    )
    if (s) group(...fileEntries())
    group(...itemActions(s), deleteEntry(onLeft ? 'batchDeleteLocal' : 'batchDeleteRemote'))
    if (s) selectAndRefresh()
    return { header, groups }
  }

  if (!s) return { header, groups }
  group(
    e('new-file', 'New File', 'new-file', 'newFile', [paneArg]),
    e('new-folder', 'New Directory', 'new-folder', 'newFolder', [paneArg]),
    e('symlink', 'Create Symbolic Link...', 'symlink', 'newSymlink', [paneArg]),
    pasteHere(),
  )
  group(
    e('terminal', 'Open in Terminal', 'terminal', 'openInTerminal', [currentFolder]),
    has('search') && e('search', 'Search & SSH Grep', 'search', 'searchRemote', [currentFolder], { shortcut: 'Ctrl+Shift+F' }),
    compareEntry(),
    bookmarkEntry(currentFolder, true),
  )
  selectAndRefresh()
  return { header, groups }
}
