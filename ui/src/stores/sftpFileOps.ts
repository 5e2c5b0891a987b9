// The file operations of the file view's store: every operation takes a pane target (the local disk
// or one session), calls the matching native command, then drops and re-reads the listings it
// changed. It also holds the browser's clipboard and pastes it into either pane: native move and copy
// commands where source and destination share a side, the transfer engine where they do not.
//
// A cut's sources are deleted only where their transfer succeeded: an entry is kept when a transfer
// of it, or of anything below it, failed, was skipped, ignored or cancelled during the paste; and
// nothing at all is deleted when a cancel-all ran while the paste was under way (items not yet
// reached then have no row to say they were not copied). Entries that already sit in the destination
// folder of the same side and session are never copied onto themselves: they are left out with a
// notice, and a cut leaves them in place.
import { ref, shallowRef, watch, type Ref } from 'vue'
import { invoke } from '../bridge'
import { clipboardSourceDir, isSameOrBelow, joinPath, normalisedPath } from '../lib/fileOpPaths'
import type { TransferRow } from '../lib/transferRows'
import type { LocalFileEntry, ListingState, SftpFileEntry } from './sftpListing'
import type { TransferQueue } from './sftpTransferQueue'
import type { TransferFile } from './sftpTransfers'

export type PaneName = 'local' | 'remote'
export type PaneTarget = { kind: 'local' } | { kind: 'remote'; sessionId: string }
export type ClipboardEntry = LocalFileEntry | SftpFileEntry

export interface BrowserClipboard {
  files: ClipboardEntry[]
  sourcePane: PaneName
  mode: 'copy' | 'cut'
  sessionId?: string
  sourceDir: string
}

export interface DeleteOptions {
  deletionId?: string | null
  skipRefresh?: boolean
  useFastRm?: boolean
}

export interface FileOpsDeps {
  listing: ListingState
  queue: Pick<TransferQueue, 'failedTransfers' | 'isCancellingAll'>
  engine: {
    startBatchUpload(sessionId: string, files: TransferFile[], folder?: string | null): Promise<void>
    startBatchDownload(sessionId: string, files: TransferFile[], folder?: string | null): Promise<void>
    startBatchRemoteToRemoteTransfer(src: string, dest: string, files: TransferFile[], folder?: string | null): Promise<void>
  }
  calculatedDirSizes: Ref<Record<string, number>>
  notify: (message: string, isError?: boolean) => void
}

export const NO_ACTIVE_SESSION = 'No active session'

export function createFileOps(deps: FileOpsDeps) {
  const { listing, queue, engine } = deps
  const clipboard = shallowRef<BrowserClipboard | null>(null)

  // Every start of a cancel-all, counted: a paste that saw one deletes nothing.
  const cancelAllRuns = ref(0)
  watch(queue.isCancellingAll, (cancelling) => {
    if (cancelling) cancelAllRuns.value++
  })

  function targetOf(pane: PaneName, sessionId?: string | null): PaneTarget | null {
    if (pane === 'local') return { kind: 'local' }
    const id = sessionId || listing.currentSessionId.value
    return id ? { kind: 'remote', sessionId: id } : null
  }

  const sessionFolder = (sessionId: string) => listing.sessionRemotePaths.value.get(sessionId) ?? listing.remotePath.value
  // The folder the remote pane of that session shows: the store's own for the current session.
  const shownFolder = (sessionId: string) =>
    sessionId === listing.currentSessionId.value ? listing.remotePath.value : sessionFolder(sessionId)

  function relistLocal(...drop: string[]) {
    for (const path of drop) listing.invalidateLocalCache(path)
    return listing.fetchLocalDir(listing.localPath.value || undefined, { force: true })
  }

  // Re-reads a folder of a session. A folder of the current session that its pane does not show (the
  // left pane may show the same session elsewhere) only loses its cache entry: listing it would take
  // the right pane there.
  async function relistRemote(sessionId: string, folder: string, ...drop: string[]) {
    for (const path of drop) listing.invalidateRemoteCache(sessionId, path)
    listing.invalidateRemoteCache(sessionId, folder)
    if (sessionId === listing.currentSessionId.value && folder !== listing.remotePath.value) return
    await listing.fetchRemoteDir(sessionId, folder, { force: true })
  }

  // ---- operations by target ----

  async function createFolder(target: PaneTarget, name: string, base?: string | null) {
    if (target.kind === 'local') {
      await invoke('sftp_create_local_dir', { path: joinPath(listing.localPath.value, name) })
      await relistLocal(listing.localPath.value)
      return
    }
    const folder = base || sessionFolder(target.sessionId)
    await invoke('sftp_create_remote_dir', { sessionId: target.sessionId, path: joinPath(folder, name) })
    await relistRemote(target.sessionId, folder)
  }

  async function createFile(target: PaneTarget, name: string, overwrite = false, base?: string | null) {
    if (target.kind === 'local') {
      await invoke('sftp_create_local_file', { path: joinPath(listing.localPath.value, name), overwrite })
      await relistLocal(listing.localPath.value)
      return
    }
    const folder = base || sessionFolder(target.sessionId)
    await invoke('sftp_create_remote_file', { sessionId: target.sessionId, path: joinPath(folder, name), overwrite })
    await relistRemote(target.sessionId, folder)
  }

  async function deleteItem(target: PaneTarget, entry: ClipboardEntry, options: DeleteOptions = {}) {
    if (target.kind === 'local') {
      try {
        await invoke('sftp_remove_local', { path: entry.path })
      } catch (error) {
        console.error('[Store] deleteLocalItem failed:', entry.path, error)
        throw error
      }
      if (entry.is_dir) listing.invalidateLocalCache(entry.path)
      listing.invalidateLocalCache(listing.localPath.value)
      if (!options.skipRefresh) await listing.fetchLocalDir(listing.localPath.value || undefined, { force: true })
      return
    }
    const { sessionId } = target
    try {
      if (entry.is_dir) {
        await invoke('sftp_remove_remote_dir', {
          sessionId,
          path: entry.path,
          deletionId: options.deletionId ?? null,
          useFastRm: options.useFastRm === true,
        })
      } else {
        await invoke('sftp_remove_remote_file', { sessionId, path: entry.path, deletionId: options.deletionId ?? null })
      }
    } catch (error) {
      console.error('[Store] deleteRemoteItem failed:', entry.path, error)
      throw error
    }
    if (entry.is_dir) listing.invalidateRemoteCache(sessionId, entry.path)
    const folder = shownFolder(sessionId)
    listing.invalidateRemoteCache(sessionId, folder)
    if (!options.skipRefresh) await relistRemote(sessionId, folder)
  }

  async function renameItem(target: PaneTarget, oldPath: string, newPath: string, base?: string | null) {
    if (target.kind === 'local') {
      await invoke('sftp_rename_local', { oldPath, newPath })
      await relistLocal(listing.localPath.value, oldPath, newPath)
      return
    }
    const folder = base || sessionFolder(target.sessionId)
    await invoke('sftp_rename_remote', { sessionId: target.sessionId, oldPath, newPath })
    await relistRemote(target.sessionId, folder, oldPath, newPath)
  }

  async function extractArchive(target: PaneTarget, archivePath: string, targetDir?: string | null): Promise<string> {
    if (target.kind === 'local') {
      const message = await invoke<string>('sftp_extract_local_archive', { archivePath, targetDir: targetDir ?? null })
      await relistLocal(listing.localPath.value)
      return message
    }
    const message = await invoke<string>('sftp_extract_remote_archive', {
      sessionId: target.sessionId,
      archivePath,
      targetDir: targetDir ?? null,
    })
    await relistRemote(target.sessionId, shownFolder(target.sessionId))
    return message
  }

  async function compressArchive(target: PaneTarget, parentDir: string, items: string[], archiveName: string): Promise<string> {
    if (target.kind === 'local') {
      const message = await invoke<string>('sftp_compress_local_archive', { parentDir, items, archiveName })
      await relistLocal(listing.localPath.value)
      return message
    }
    const message = await invoke<string>('sftp_compress_remote_archive', { sessionId: target.sessionId, parentDir, items, archiveName })
    await relistRemote(target.sessionId, shownFolder(target.sessionId))
    return message
  }

  async function duplicate(target: PaneTarget, entry: ClipboardEntry, base?: string | null) {
    if (target.kind === 'local') {
      await invoke('sftp_duplicate_local_path', { path: entry.path, newName: null })
      await relistLocal()
      return
    }
    const folder = base || sessionFolder(target.sessionId)
    await invoke('sftp_duplicate_remote_path', { sessionId: target.sessionId, path: entry.path, newName: null })
    await relistRemote(target.sessionId, folder)
  }

  async function dirSize(target: PaneTarget, path: string): Promise<number> {
    const bytes =
      target.kind === 'local'
        ? await invoke<number>('sftp_get_local_dir_size', { path })
        : await invoke<number>('sftp_get_remote_dir_size', { sessionId: target.sessionId, path })
    deps.calculatedDirSizes.value = { ...deps.calculatedDirSizes.value, [path]: bytes }
    return bytes
  }

  function checksum(target: PaneTarget, path: string, algorithm: string): Promise<string> {
    if (target.kind === 'local') return invoke<string>('sftp_calculate_local_checksum', { path, algorithm })
    return invoke<string>('sftp_calculate_remote_checksum', { sessionId: target.sessionId, path, algorithm })
  }

  async function symlink(target: PaneTarget, linkTarget: string, linkPath: string) {
    if (target.kind === 'local') {
      await invoke('sftp_create_local_symlink', { target: linkTarget, linkPath })
      await relistLocal()
      return
    }
    await invoke('sftp_create_remote_symlink', { sessionId: target.sessionId, target: linkTarget, linkPath })
    await relistRemote(target.sessionId, sessionFolder(target.sessionId))
  }

  // The permission bits of one remote item; a folder's whole tree, or only its files or folders.
  async function setPermissions(sessionId: string, path: string, permissions: number, recursive: boolean, targetType: 'all' | 'files' | 'dirs' | null) {
    await invoke('sftp_set_permissions', { sessionId, path, permissions, recursive, targetType: recursive ? targetType : null })
  }

  // Opens a local file, or shows a local folder, with the desktop's default application.
  async function openInDefaultApp(path: string) {
    await invoke('sftp_open_in_default_app', { path })
  }

  // One file's content as text or as bytes, and a text written back whole.
  async function readText(target: PaneTarget, path: string): Promise<string> {
    if (target.kind === 'local') return invoke<string>('sftp_read_local_file_text', { path })
    return invoke<string>('sftp_read_file_text', { sessionId: target.sessionId, path })
  }

  async function readBytes(target: PaneTarget, path: string): Promise<number[]> {
    if (target.kind === 'local') return invoke<number[]>('sftp_read_local_file_binary', { path })
    return invoke<number[]>('sftp_read_file_binary', { sessionId: target.sessionId, path })
  }

  async function writeText(target: PaneTarget, path: string, content: string) {
    if (target.kind === 'local') await invoke('sftp_write_local_file_text', { path, content })
    else await invoke('sftp_write_file_text', { sessionId: target.sessionId, path, content })
  }

  // Local paths (dropped from the desktop) with their names, sizes and kinds.
  async function pathsMetadata<T>(paths: string[]): Promise<T[]> {
    return invoke<T[]>('sftp_get_paths_metadata', { paths })
  }

  // Plain moves and copies, without the listing refreshes: the caller relists what it shows.
  async function moveRemotePaths(sessionId: string, paths: string[], targetDir: string) {
    await invoke('sftp_move_remote_paths', { sessionId, paths, targetDir })
  }

  async function copyLocalPaths(paths: string[], targetDir: string) {
    await invoke('sftp_copy_local_paths', { paths, targetDir })
  }

  // Asks the native side to stop a running deletion (its id was given to the removal commands).
  async function cancelDeletion(deletionId: string) {
    try {
      await invoke('sftp_cancel_transfer', { transferId: deletionId })
    } catch (error) {
      console.warn('Failed to cancel deletion:', error)
    }
  }

  // ---- the clipboard ----

  function putOnClipboard(mode: 'copy' | 'cut', pane: PaneName, files: readonly ClipboardEntry[], sessionId?: string | null) {
    if (files.length === 0) return
    const session = pane === 'remote' ? sessionId || listing.currentSessionId.value || undefined : undefined
    const fallback = pane === 'remote' ? (session ? sessionFolder(session) : listing.remotePath.value) : listing.localPath.value
    const record: BrowserClipboard = {
      files: [...files],
      sourcePane: pane,
      mode,
      sourceDir: clipboardSourceDir(files[0]?.path, fallback),
    }
    if (session) record.sessionId = session
    clipboard.value = record
  }

  const copyToClipboard = (pane: PaneName, files: readonly ClipboardEntry[], sessionId?: string | null) =>
    putOnClipboard('copy', pane, files, sessionId)
  const cutToClipboard = (pane: PaneName, files: readonly ClipboardEntry[], sessionId?: string | null) =>
    putOnClipboard('cut', pane, files, sessionId)

  // Failed rows that appear from now on, also those removed from the list before the paste ends.
  function watchNewFailures() {
    const before = new Set(queue.failedTransfers.value.map((row) => row.transfer_id))
    const seen = new Map<string, TransferRow>()
    const collect = (rows: readonly TransferRow[]) => {
      for (const row of rows) if (!before.has(row.transfer_id)) seen.set(row.transfer_id, row)
    }
    const stop = watch(queue.failedTransfers, collect, { flush: 'sync' })
    const runsAtStart = cancelAllRuns.value
    return {
      finish(): { failures: TransferRow[]; cancelAllRan: boolean } {
        stop()
        collect(queue.failedTransfers.value)
        return { failures: [...seen.values()], cancelAllRan: cancelAllRuns.value !== runsAtStart || queue.isCancellingAll.value }
      },
    }
  }

  async function cutCleanup(
    source: PaneTarget,
    record: BrowserClipboard,
    moved: readonly ClipboardEntry[],
    outcome: { failures: TransferRow[]; cancelAllRan: boolean },
  ) {
    if (outcome.cancelAllRan || queue.isCancellingAll.value) return
    const failedPaths = outcome.failures.flatMap((row) => [row.local_path, row.remote_path]).filter((p) => !!p).map(normalisedPath)
    const kept: ClipboardEntry[] = []
    for (const entry of moved) {
      const path = normalisedPath(entry.path)
      if (failedPaths.some((failed) => isSameOrBelow(failed, path))) {
        kept.push(entry)
        continue
      }
      try {
        await deleteItem(source, entry)
      } catch (error) {
        console.warn('Failed to delete source file after cut transfer:', error)
      }
    }
    if (source.kind === 'local') listing.invalidateLocalCache(record.sourceDir)
    else listing.invalidateRemoteCache(source.sessionId, record.sourceDir)
    if (clipboard.value !== record) return
    clipboard.value = kept.length === 0 ? null : { ...record, files: kept }
  }

  // Entries whose folder is the destination itself, on the same side and session.
  function splitSamePlace(record: BrowserClipboard, destination: string, sameSide: boolean) {
    if (!sameSide) return { moving: record.files, staying: [] as ClipboardEntry[] }
    const dest = normalisedPath(destination)
    const moving: ClipboardEntry[] = []
    const staying: ClipboardEntry[] = []
    for (const entry of record.files) {
      const folder = normalisedPath(clipboardSourceDir(entry.path, record.sourceDir))
      ;(folder === dest ? staying : moving).push(entry)
    }
    return { moving, staying }
  }

  async function paste(target: PaneTarget, targetFolder?: string | null) {
    const record = clipboard.value
    if (!record || record.files.length === 0) return
    const destination = targetFolder || (target.kind === 'remote' ? sessionFolder(target.sessionId) : listing.localPath.value)
    if (!destination) return
    try {
      const sourceSession = record.sourcePane === 'remote' ? record.sessionId || (target.kind === 'remote' ? target.sessionId : listing.currentSessionId.value) : null
      const sameSide =
        (record.sourcePane === 'local' && target.kind === 'local') ||
        (record.sourcePane === 'remote' && target.kind === 'remote' && sourceSession === target.sessionId)
      const { moving, staying } = splitSamePlace(record, destination, sameSide)
      if (staying.length > 0) {
        const n = staying.length
        deps.notify(`Skipped ${n} ${n === 1 ? 'item' : 'items'} already in this folder: an item is never copied onto itself`)
      }
      if (moving.length === 0) return
      const paths = moving.map((entry) => entry.path)
      const cut = record.mode === 'cut'

      if (record.sourcePane === 'local' && target.kind === 'local') {
        if (cut) {
          await invoke('sftp_move_local_paths', { paths, targetDir: destination })
          listing.invalidateLocalCache(record.sourceDir)
          listing.invalidateLocalCache(destination)
          if (clipboard.value === record) clipboard.value = null
        } else {
          await invoke('sftp_copy_local_paths', { paths, targetDir: destination })
          listing.invalidateLocalCache(destination)
        }
        await listing.fetchLocalDir(listing.localPath.value || undefined, { force: true })
        return
      }

      if (record.sourcePane === 'remote' && target.kind === 'remote') {
        const src = sourceSession ?? target.sessionId
        if (src === target.sessionId && cut) {
          await invoke('sftp_move_remote_paths', { sessionId: src, paths, targetDir: destination })
          listing.invalidateRemoteCache(src, record.sourceDir)
          listing.invalidateRemoteCache(src, destination)
          if (clipboard.value === record) clipboard.value = null
          await listing.fetchRemoteDir(src, destination, { force: true })
          return
        }
        const watcher = watchNewFailures()
        await engine.startBatchRemoteToRemoteTransfer(src, target.sessionId, moving, destination)
        const outcome = watcher.finish()
        if (cut) await cutCleanup({ kind: 'remote', sessionId: src }, record, moving, outcome)
        return
      }

      if (record.sourcePane === 'local' && target.kind === 'remote') {
        const watcher = watchNewFailures()
        await engine.startBatchUpload(target.sessionId, moving, destination)
        const outcome = watcher.finish()
        if (cut) await cutCleanup({ kind: 'local' }, record, moving, outcome)
        return
      }

      // remote to local
      const src = record.sessionId || listing.currentSessionId.value
      if (!src) return
      const watcher = watchNewFailures()
      await engine.startBatchDownload(src, moving, destination)
      const outcome = watcher.finish()
      if (cut) await cutCleanup({ kind: 'remote', sessionId: src }, record, moving, outcome)
    } catch (error) {
      console.error('Failed to paste from clipboard:', error)
      throw error
    }
  }

  // ---- members by pane ----

  const local: PaneTarget = { kind: 'local' }
  const remote = (sessionId: string): PaneTarget => ({ kind: 'remote', sessionId })

  return {
    clipboard,
    targetOf,
    createFolder,
    createFile,
    deleteItem,
    renameItem,
    extractArchive,
    compressArchive,
    duplicate,
    dirSize,
    checksum,
    symlink,
    setPermissions,
    cancelDeletion,
    openInDefaultApp,
    readText,
    readBytes,
    writeText,
    pathsMetadata,
    moveRemotePaths,
    copyLocalPaths,
    paste,
    copyToClipboard,
    cutToClipboard,
    createLocalFolder: (name: string) => createFolder(local, name),
    createLocalFile: (name: string, overwrite = false) => createFile(local, name, overwrite),
    deleteLocalItem: (entry: ClipboardEntry, skipRefresh = false) => deleteItem(local, entry, { skipRefresh }),
    renameLocalItem: (oldPath: string, newPath: string) => renameItem(local, oldPath, newPath),
    extractLocalArchive: (archivePath: string, targetDir?: string | null) => extractArchive(local, archivePath, targetDir),
    compressLocalArchive: (parentDir: string, items: string[], archiveName: string) => compressArchive(local, parentDir, items, archiveName),
    createRemoteFolder: (sessionId: string, name: string, base?: string | null) => createFolder(remote(sessionId), name, base),
    createRemoteFile: (sessionId: string, name: string, overwrite = false, base?: string | null) =>
      createFile(remote(sessionId), name, overwrite, base),
    deleteRemoteItem: (sessionId: string, entry: ClipboardEntry, deletionId?: string | null, skipRefresh = false, useFastRm = false) =>
      deleteItem(remote(sessionId), entry, { deletionId, skipRefresh, useFastRm }),
    renameRemoteItem: (sessionId: string, oldPath: string, newPath: string, base?: string | null) =>
      renameItem(remote(sessionId), oldPath, newPath, base),
    extractRemoteArchive: (sessionId: string, archivePath: string, targetDir?: string | null) =>
      extractArchive(remote(sessionId), archivePath, targetDir),
    compressRemoteArchive: (sessionId: string, parentDir: string, items: string[], archiveName: string) =>
      compressArchive(remote(sessionId), parentDir, items, archiveName),
    async duplicateItem(pane: PaneName, entry: ClipboardEntry, sessionId?: string | null, base?: string | null) {
      const target = targetOf(pane, sessionId)
      if (target) await duplicate(target, entry, base)
    },
    async calculateDirSize(pane: PaneName, path: string, sessionId?: string | null): Promise<number> {
      const target = targetOf(pane, sessionId)
      return target ? dirSize(target, path) : 0
    },
    async calculateChecksum(pane: PaneName, path: string, algorithm: string, sessionId?: string | null): Promise<string> {
      const target = targetOf(pane, sessionId)
      if (!target) throw new Error(NO_ACTIVE_SESSION)
      return checksum(target, path, algorithm)
    },
    async createSymlink(pane: PaneName, linkTarget: string, linkPath: string, sessionId?: string | null) {
      const target = targetOf(pane, sessionId)
      if (target) await symlink(target, linkTarget, linkPath)
    },
    async pasteFromClipboard(pane: PaneName, targetFolder?: string | null, sessionId?: string | null) {
      const target = targetOf(pane, sessionId)
      if (target) await paste(target, targetFolder)
    },
  }
}

export type FileOps = ReturnType<typeof createFileOps>
