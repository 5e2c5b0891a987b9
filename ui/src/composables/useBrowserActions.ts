// The file view's actions: the requests of the panes, the context menu and the keyboard become
// dialogs, store file operations, transfers and the background deletion. An action started for the
// left pane works on the local disk, or on the left pane's session and folder while it shows one;
// one for the right pane works on the active session and its folder. Each dialog remembers the
// target it was opened for, so its submit acts where it was opened.
import { computed, reactive, ref, shallowRef, watch, type Ref } from 'vue'
import { deletionTitle, extractTarget, itemsText, siblingPath, symlinkPath } from '../lib/fileOpPaths'
import { formatFileSize } from '../lib/fileDisplay'
import type { MenuEvent } from '../lib/contextMenu'
import type { QueueTab } from '../lib/transferDisplay'
import { errorText } from '../stores/sftpListing'
import type { RowEntry } from '../components/SftpFileRows.vue'
import type { PaneId } from './useBrowserKeys'
import type { useFileBrowser } from './useFileBrowser'

export const DELETION_FALLBACK_MS = 1_500

type Browser = ReturnType<typeof useFileBrowser>

export interface ActionTarget {
  // The store's pane name: "remote" for any session, also the left pane's.
  pane: 'local' | 'remote'
  sessionId: string | null
  base: string
  // Opened for the left pane while it shows a session.
  left: boolean
}

export interface PendingDeletion {
  pane: 'local' | 'remote'
  files: RowEntry[]
  sessionId: string | null
  left: boolean
}

export interface RunningDeletion {
  id: string
  pane: 'local' | 'remote'
  title: string
  totalCount: number
  completedCount: number
  isCancelling: boolean
  sessionId: string | null
}

interface Dialog<T> {
  show: boolean
  target: ActionTarget | null
  value: T
}

export interface ActionContext {
  browser: Browser
  sessionId: () => string | null
  closeAllMenus: () => void
  openTerminal: (path: string, sessionId?: string) => void
  showQueue: (tab: QueueTab) => void
  // The editor, the preview, external editing and folder pairing (their entries name the pane the
  // menu was opened on, and the entry's own arguments).
  editingAction?: (event: 'quickLook' | 'edit' | 'openInExternalEditor' | 'pairFolder', from: PaneId, args: unknown[]) => void
  // Menu entries of features the browser runs itself (search, comparison).
  onFeatureAction?: (event: MenuEvent, pane: PaneId, args: unknown[]) => void
}

const newDeletionId = () => `del-${Date.now()}-${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`

function dialog<T>(value: T): Dialog<T> {
  return { show: false, target: null, value }
}

export function useBrowserActions(ctx: ActionContext) {
  const b = ctx.browser
  const sftp = b.sftp
  const toast = (message: string, isError = false, isLoading = false, ms = 3500) => b.showToast(message, isError, isLoading, ms)

  // ---- targets ----
  function targetFor(side: PaneId): ActionTarget {
    if (side === 'local') {
      if (b.leftIsRemote.value) return { pane: 'remote', sessionId: b.leftPaneSource.value, base: b.leftRemotePath.value, left: true }
      return { pane: 'local', sessionId: null, base: sftp.localPath, left: false }
    }
    return { pane: 'remote', sessionId: ctx.sessionId(), base: sftp.remotePath, left: false }
  }

  // After work on the left pane's session its listing is read again.
  function afterAction(target: ActionTarget) {
    if (target.left) b.refreshPane('local', () => {})
  }

  // The side a store pane name and session belong to in this view.
  function sideOf(pane: 'local' | 'remote', sessionId?: string | null): PaneId {
    if (pane === 'remote' && b.leftIsRemote.value && sessionId && sessionId === b.leftPaneSource.value && sessionId !== ctx.sessionId()) return 'local'
    return pane
  }

  // ---- the context menu ----
  const menu = reactive({ show: false, x: 0, y: 0, pane: 'local' as PaneId })
  function openMenu(side: PaneId, event: MouseEvent, entry?: RowEntry) {
    event.preventDefault()
    event.stopPropagation()
    ctx.closeAllMenus()
    const v = b.view(side)
    if (entry) {
      if (!v.selected.value.has(entry.path)) {
        const index = b.rows(side).findIndex((r) => r.path === entry.path)
        v.selected.value = new Set([entry.path])
        v.lastClicked.value = index
        v.anchor.value = index
        v.parentSelected.value = false
        b.setStoreSelectedPath(side, entry.path)
      }
    } else {
      v.clearSelection()
    }
    b.activePane.value = side
    menu.x = Math.max(10, Math.min(event.clientX, window.innerWidth - 275))
    menu.y = Math.max(45, Math.min(event.clientY, window.innerHeight - 420))
    menu.pane = side
    menu.show = true
  }
  const closeMenu = () => (menu.show = false)

  // ---- dialogs ----
  const newFolder = reactive(dialog(null))
  const newFile = reactive(dialog(null))
  const rename = reactive(dialog<RowEntry | null>(null))
  const compress = reactive(dialog<RowEntry[]>([]))
  const extract = reactive(dialog<RowEntry | null>(null))
  const symlink = reactive(dialog<RowEntry | null>(null))
  const checksum = reactive(dialog<RowEntry | null>(null))
  const permissions = reactive(dialog<RowEntry | null>(null))
  const deleteConfirm = reactive({ show: false, fastRm: false })
  const pendingDeletion = shallowRef<PendingDeletion | null>(null)
  const runningDeletion: Ref<RunningDeletion | null> = ref(null)

  const isDialogOpen = () =>
    newFolder.show || newFile.show || rename.show || compress.show || extract.show || symlink.show || checksum.show || permissions.show || deleteConfirm.show

  function closeDialogs(): boolean {
    const open = isDialogOpen()
    for (const d of [newFolder, newFile, rename, compress, extract, symlink, checksum, permissions]) d.show = false
    deleteConfirm.show = false
    return open
  }

  function openDialog<T>(d: Dialog<T>, side: PaneId, value: T) {
    ctx.closeAllMenus()
    closeMenu()
    d.target = targetFor(side)
    d.value = value
    d.show = true
  }

  const existingItems = (d: Dialog<unknown>) => (d.target ? b.listing(d.target.left ? 'local' : d.target.pane === 'local' ? 'local' : 'remote') : [])

  async function submitNewFolder(name: string) {
    const t = newFolder.target
    const trimmed = name.trim()
    if (!t || !trimmed) return
    try {
      if (t.pane === 'local') await sftp.createLocalFolder(trimmed)
      else if (t.sessionId) await sftp.createRemoteFolder(t.sessionId, trimmed, t.base)
      newFolder.show = false
      afterAction(t)
    } catch (error) {
      console.error('Failed to create folder:', error)
      toast(`Failed to create folder: ${errorText(error)}`, true, false, 6000)
    }
  }

  async function submitNewFile(name: string, overwrite = false) {
    const t = newFile.target
    const trimmed = name.trim()
    if (!t || !trimmed) return
    try {
      if (t.pane === 'local') await sftp.createLocalFile(trimmed, overwrite)
      else if (t.sessionId) await sftp.createRemoteFile(t.sessionId, trimmed, overwrite, t.base)
      newFile.show = false
      afterAction(t)
    } catch (error) {
      console.error('Failed to create file:', error)
      toast(`Failed to create file: ${errorText(error)}`, true, false, 6000)
    }
  }

  async function submitRename(name: string) {
    const t = rename.target
    const entry = rename.value
    rename.show = false
    const trimmed = name.trim()
    if (!t || !entry || !trimmed || trimmed === entry.name) return
    const newPath = siblingPath(entry.path, trimmed)
    try {
      if (t.pane === 'local') await sftp.renameLocalItem(entry.path, newPath)
      else if (t.sessionId) await sftp.renameRemoteItem(t.sessionId, entry.path, newPath, t.base)
      afterAction(t)
    } catch (error) {
      console.error('Failed to rename item:', error)
      toast(`Failed to rename: ${errorText(error)}`, true, false, 6000)
    }
  }

  async function submitCompress(name: string) {
    const t = compress.target
    const items = compress.value
    const trimmed = name.trim()
    if (!t || !trimmed || items.length === 0) return
    compress.show = false
    toast(`Creating ${trimmed}...`, false, true, 60_000)
    try {
      const names = items.map((i) => i.name)
      if (t.pane === 'local') await sftp.compressLocalArchive(t.base, names, trimmed)
      else if (t.sessionId) await sftp.compressRemoteArchive(t.sessionId, t.base, names, trimmed)
      toast(`Created ${trimmed} successfully!`)
      afterAction(t)
    } catch (error) {
      toast(`Compression failed: ${errorText(error)}`, true, false, 6000)
    }
  }

  async function submitExtract(folder: string) {
    const t = extract.target
    const archive = extract.value
    const trimmed = folder.trim()
    if (!t || !archive || !trimmed) return
    extract.show = false
    toast(`Extracting ${archive.name} to ${trimmed}/...`, false, true, 60_000)
    try {
      const targetDir = extractTarget(t.base, trimmed, t.pane === 'remote')
      if (t.pane === 'local') await sftp.extractLocalArchive(archive.path, targetDir)
      else if (t.sessionId) await sftp.extractRemoteArchive(t.sessionId, archive.path, targetDir)
      toast(`Extracted ${archive.name} to ${trimmed}/ successfully!`)
      afterAction(t)
    } catch (error) {
      toast(`Extraction failed: ${errorText(error)}`, true, false, 6000)
    }
  }

  async function submitSymlink(value: { target: string; linkName: string }) {
    const t = symlink.target
    if (!t) return
    symlink.show = false
    try {
      await sftp.createSymlink(t.pane, value.target, symlinkPath(t.base, value.linkName), t.sessionId)
      toast(`Created symlink: ${value.linkName}`)
      afterAction(t)
    } catch (error) {
      toast(`Failed to create symlink: ${errorText(error)}`, true)
    }
  }

  // The permissions dialog changed a session's item: re-read the panes that show that session.
  function permissionsUpdated() {
    const id = permissions.target?.sessionId
    if (!id) return
    if (b.leftIsRemote.value && b.leftPaneSource.value === id) b.refreshPane('local', () => {})
    if (id === ctx.sessionId()) void sftp.fetchRemoteDir(id, sftp.remotePath, { force: true })
  }

  // ---- single actions ----
  async function extractHere(side: PaneId, entry: RowEntry) {
    const t = targetFor(side)
    toast(`Extracting ${entry.name}...`, false, true, 60_000)
    try {
      if (t.pane === 'local') await sftp.extractLocalArchive(entry.path)
      else if (t.sessionId) await sftp.extractRemoteArchive(t.sessionId, entry.path)
      toast(`Extracted ${entry.name} successfully!`, false, false, 3500)
      afterAction(t)
    } catch (error) {
      toast(`Extraction failed: ${errorText(error)}`, true, false, 6000)
    }
  }

  async function openInDefaultApp(path: string) {
    try {
      await sftp.openInDefaultApp(path)
    } catch (error) {
      console.error('Failed to open file in default app:', error)
    }
  }

  async function copyPath(path: string) {
    ctx.closeAllMenus()
    closeMenu()
    try {
      await navigator.clipboard.writeText(path)
    } catch (error) {
      console.warn('Failed to copy path:', error)
    }
  }

  async function folderSize(side: PaneId, path: string) {
    const t = targetFor(side)
    toast('Calculating folder size...', false, true, 60_000)
    try {
      const bytes = await sftp.calculateDirSize(t.pane, path, t.sessionId)
      toast(`Folder size: ${formatFileSize(bytes)}`)
    } catch (error) {
      toast(`Failed to calculate directory size: ${errorText(error)}`, true)
    }
  }

  async function duplicate(side: PaneId, entry: RowEntry) {
    const t = targetFor(side)
    try {
      await sftp.duplicateItem(t.pane, entry, t.sessionId, t.base)
      toast(`Duplicated ${entry.name}`)
      afterAction(t)
    } catch (error) {
      toast(`Failed to duplicate: ${errorText(error)}`, true)
    }
  }

  function toClipboard(mode: 'copy' | 'cut', side: PaneId, files: readonly RowEntry[]) {
    if (files.length === 0) return
    const t = targetFor(side)
    if (mode === 'copy') sftp.copyToClipboard(t.pane, files, t.sessionId)
    else sftp.cutToClipboard(t.pane, files, t.sessionId)
    toast(`${mode === 'copy' ? 'Copied' : 'Cut'} ${itemsText(files.length)} to clipboard`)
  }

  async function paste(side?: PaneId, folder?: string) {
    if (!sftp.clipboard || sftp.clipboard.files.length === 0) return
    const t = targetFor(side ?? b.activePane.value)
    try {
      await sftp.pasteFromClipboard(t.pane, folder || (t.left ? t.base : undefined), t.sessionId)
      toast('Pasted items successfully')
      afterAction(t)
    } catch (error) {
      toast(`Paste failed: ${errorText(error)}`, true)
    }
  }

  function prepareTransfer() {
    ctx.closeAllMenus()
    closeMenu()
    if (b.toast.value && !b.toast.value.isError) b.hideToast()
    ctx.showQueue('active')
  }

  async function batchUpload(files?: readonly RowEntry[], folder?: string) {
    const list = files && files.length > 0 ? [...files] : b.selectedFiles('local')
    const active = ctx.sessionId()
    if (!active || list.length === 0) return
    prepareTransfer()
    try {
      if (b.leftIsRemote.value) await sftp.startBatchRemoteToRemoteTransfer(b.leftPaneSource.value, active, list, folder || sftp.remotePath)
      else await sftp.startBatchUpload(active, list, folder)
    } catch (error) {
      console.error('Batch upload/transfer failed:', error)
    }
  }

  async function batchDownload(files?: readonly RowEntry[], folder?: string) {
    const list = files && files.length > 0 ? [...files] : b.selectedFiles('remote')
    const active = ctx.sessionId()
    if (!active || list.length === 0) return
    prepareTransfer()
    try {
      if (b.leftIsRemote.value) {
        await sftp.startBatchRemoteToRemoteTransfer(active, b.leftPaneSource.value, list, folder || b.leftRemotePath.value)
        b.refreshPane('local', () => {})
      } else await sftp.startBatchDownload(active, list, folder)
    } catch (error) {
      console.error('Batch download/transfer failed:', error)
    }
  }

  // Copy to the other pane: from the active pane's selection.
  async function transferCopy(): Promise<PaneId | null> {
    if (!ctx.sessionId()) return null
    const side = b.activePane.value
    const files = b.selectedFiles(side)
    if (files.length === 0) return null
    if (side === 'local') await batchUpload(files)
    else await batchDownload(files)
    return side
  }

  // Move to the other pane: the copy, then (only when no transfer failed meanwhile and nothing was
  // cancelled) the confirmation to delete the sources.
  async function transferMove() {
    const side = b.activePane.value
    const files = b.selectedFiles(side)
    if (!ctx.sessionId() || files.length === 0) return
    const failedBefore = new Set(sftp.failedTransfers.map((r) => r.transfer_id))
    let cancelSeen = false
    const stopWatching = watchCancel(() => (cancelSeen = true))
    try {
      await transferCopy()
    } finally {
      stopWatching()
    }
    if (sftp.isCancellingAll || cancelSeen) return
    if (sftp.failedTransfers.some((r) => !failedBefore.has(r.transfer_id))) return
    requestDelete(side, files)
  }

  // Notes whether a cancel-all starts while a move's copy runs.
  function watchCancel(onCancel: () => void) {
    return watch(
      () => sftp.isCancellingAll,
      (cancelling) => {
        if (cancelling) onCancel()
      },
      { flush: 'sync' },
    )
  }

  // ---- deletion ----
  function requestDelete(side: PaneId, files?: readonly RowEntry[]) {
    const list = files && files.length > 0 ? [...files] : b.selectedFiles(side)
    if (list.length === 0) return
    if (runningDeletion.value) {
      toast('A deletion is already running in the background. Please wait or cancel it first.', true, false, 4000)
      return
    }
    ctx.closeAllMenus()
    closeMenu()
    const t = targetFor(side)
    deleteConfirm.fastRm = false
    pendingDeletion.value = { pane: t.pane, files: list, sessionId: t.sessionId, left: t.left }
    deleteConfirm.show = true
  }

  function relistAfterDeletion(request: PendingDeletion, sessionId: string | null) {
    if (request.pane === 'local') {
      b.localView.clearSelection()
      sftp.invalidateLocalCache(sftp.localPath)
      void sftp.fetchLocalDir(sftp.localPath || undefined, { force: true }).catch(() => {})
    } else if (request.left || (b.leftIsRemote.value && sessionId === b.leftPaneSource.value && sessionId !== ctx.sessionId())) {
      b.leftRemoteView.clearSelection()
      b.refreshPane('local', () => {})
    } else if (sessionId) {
      b.remoteView.clearSelection()
      sftp.invalidateRemoteCache(sessionId, sftp.remotePath)
      void Promise.resolve(sftp.fetchRemoteDir(sessionId, sftp.remotePath, { force: true })).catch(() => {})
    }
  }

  async function confirmDelete(fastRm: boolean) {
    const request = pendingDeletion.value
    pendingDeletion.value = null
    deleteConfirm.show = false
    if (!request) return
    const sessionId = request.sessionId ?? (request.pane === 'remote' ? ctx.sessionId() : null) ?? sftp.currentSessionId
    try {
      await sftp.ensureTransferReady()
    } catch (error) {
      console.warn('[executeDeleteFiles] ensureTransferReady warning:', error)
    }
    const record: RunningDeletion = {
      id: newDeletionId(),
      pane: request.pane,
      title: deletionTitle(request.files.map((f) => f.name)),
      totalCount: request.files.length,
      completedCount: 0,
      isCancelling: false,
      sessionId,
    }
    runningDeletion.value = record
    const current = () => (runningDeletion.value?.id === record.id ? runningDeletion.value : null)
    let stopped = false
    try {
      for (const [index, file] of request.files.entries()) {
        if (current()?.isCancelling) {
          stopped = true
          break
        }
        if (request.pane === 'local') await sftp.deleteLocalItem(file, true)
        else {
          if (!sessionId) throw new Error('No active remote session is connected.')
          await sftp.deleteRemoteItem(sessionId, file, record.id, true, fastRm)
        }
        const live = current()
        if (live) live.completedCount = index + 1
      }
      // A record the cancel fallback cleared has had its notice.
      if (!current()) return
      if (stopped || current()?.isCancelling) toast(`Deletion of ${record.title} was cancelled`)
      else toast(`Successfully deleted ${record.title}`)
    } catch (error) {
      console.error('[executeDeleteFiles] Deletion failed with error:', error)
      const text = errorText(error)
      if (current() === null) return
      if (/cancel/i.test(text) || current()?.isCancelling) toast(`Deletion of ${record.title} was cancelled`)
      else toast(`Delete failed: ${text}`, true, false, 8000)
    } finally {
      if (current()) runningDeletion.value = null
      relistAfterDeletion(request, sessionId)
    }
  }

  function cancelDeletion() {
    const record = runningDeletion.value
    if (!record || record.isCancelling) return
    record.isCancelling = true
    toast(`Cancelling deletion of ${record.title}...`, false, true, 2500)
    void sftp.cancelDeletion(record.id)
    const request = { pane: record.pane, files: [], sessionId: record.sessionId, left: false } as PendingDeletion
    setTimeout(() => {
      if (runningDeletion.value?.id !== record.id) return
      console.warn('[cancelActiveDeletion] Fallback clearing deletion state after 1.5s timeout')
      runningDeletion.value = null
      toast(`Deletion of ${record.title} was cancelled`)
      relistAfterDeletion(request, record.sessionId)
    }, DELETION_FALLBACK_MS)
  }

  // ---- menu events ----
  const side = (pane: unknown): PaneId => (pane === 'remote' ? 'remote' : 'local')
  function onMenuAction(event: MenuEvent, args: unknown[]) {
    const from = menu.pane
    const entry = args[1] as RowEntry
    switch (event) {
      case 'batchUpload':
        return void batchUpload(args[0] as RowEntry[])
      case 'batchDownload':
        return void batchDownload(args[0] as RowEntry[])
      case 'openInDefaultApp':
        return void openInDefaultApp(args[0] as string)
      case 'permissions': {
        const t = targetFor(from)
        ctx.closeAllMenus()
        permissions.target = t
        permissions.value = args[0] as RowEntry
        permissions.show = true
        return
      }
      case 'openInTerminal':
        return ctx.openTerminal((args[0] as string) || targetFor(from).base, targetFor(from).sessionId ?? undefined)
      case 'extractHere':
        return void extractHere(side(args[0]), entry)
      case 'extractToFolder':
        return openDialog(extract, side(args[0]), entry)
      case 'compress': {
        const files = b.selectedFiles(side(args[0]))
        if (files.length > 0) openDialog(compress, side(args[0]), files)
        return
      }
      case 'newFile':
        return openDialog(newFile, side(args[0]), null)
      case 'newFolder':
        return openDialog(newFolder, side(args[0]), null)
      case 'newSymlink':
        return openDialog(symlink, side(args[0]), (args[1] as RowEntry | undefined) ?? null)
      case 'rename':
        if (entry && entry.name !== '..') openDialog(rename, side(args[0]), entry)
        return
      case 'copyPath':
        return void copyPath(args[0] as string)
      case 'toggleBookmark':
        return b.toggleBookmark(side(args[0]), args[1] as string)
      case 'selectAll': {
        const s = side(args[0])
        const v = b.view(s)
        const rows = b.rows(s)
        v.selected.value = new Set(rows.map((r) => r.path))
        v.parentSelected.value = false
        if (rows.length > 0) v.lastClicked.value = 0
        return
      }
      case 'batchDeleteLocal':
        return requestDelete('local', args[0] as RowEntry[])
      case 'batchDeleteRemote':
        return requestDelete('remote', args[0] as RowEntry[])
      case 'refresh':
        return b.refreshPane(side(args[0]), (id) => void sftp.fetchRemoteDir(id, sftp.remotePath, { force: true }))
      case 'copy':
        return toClipboard('copy', side(args[0]), args[1] as RowEntry[])
      case 'cut':
        return toClipboard('cut', side(args[0]), args[1] as RowEntry[])
      case 'paste':
        return void paste(side(args[0]), args[1] as string | undefined)
      case 'duplicate':
        return void duplicate(side(args[0]), entry)
      case 'calculateDirSize':
        return void folderSize(side(args[0]), args[1] as string)
      case 'calculateChecksum':
        return openDialog(checksum, side(args[0]), entry)
      case 'quickLook':
      case 'edit':
      case 'openInExternalEditor':
      case 'pairFolder':
        ctx.closeAllMenus()
        return ctx.editingAction?.(event, from, args)
      default:
        return ctx.onFeatureAction?.(event, side(from), args)
    }
  }

  // ---- keyboard ----
  const keyActions = {
    transferCopy: () => void transferCopy(),
    transferMove: () => void transferMove(),
    newFolder: () => openDialog(newFolder, b.activePane.value, null),
    rename: () => {
      const files = b.selectedFiles(b.activePane.value)
      if (files.length === 1) openDialog(rename, b.activePane.value, files[0])
    },
    deleteSelection: () => requestDelete(b.activePane.value),
    copyToClipboard: () => toClipboard('copy', b.activePane.value, b.selectedFiles(b.activePane.value)),
    cutToClipboard: () => toClipboard('cut', b.activePane.value, b.selectedFiles(b.activePane.value)),
    paste: () => void paste(),
    duplicate: () => {
      const files = b.selectedFiles(b.activePane.value)
      if (files.length === 1) void duplicate(b.activePane.value, files[0])
    },
  }

  // Opening dialogs from pane buttons.
  const paneActions = {
    newFile: (s: PaneId) => openDialog(newFile, s, null),
    newFolder: (s: PaneId) => openDialog(newFolder, s, null),
    permissions: (s: PaneId, entry: RowEntry) => {
      permissions.target = targetFor(s)
      permissions.value = entry
      permissions.show = true
    },
    batchDelete: (s: PaneId, files: readonly RowEntry[]) => requestDelete(s, files),
    batchUpload: (files: readonly RowEntry[]) => void batchUpload(files),
    batchDownload: (s: PaneId, files: readonly RowEntry[]) => {
      // The left remote pane's own button copies its selection to the active session's folder.
      if (s === 'local' && b.leftIsRemote.value) {
        const active = ctx.sessionId()
        if (!active || files.length === 0) return
        prepareTransfer()
        void sftp.startBatchRemoteToRemoteTransfer(b.leftPaneSource.value, active, [...files], sftp.remotePath).catch((error: unknown) =>
          console.error('Batch upload/transfer failed:', error),
        )
        return
      }
      void batchDownload(files)
    },
  }

  return {
    menu,
    openMenu,
    closeMenu,
    newFolder,
    newFile,
    rename,
    compress,
    extract,
    symlink,
    checksum,
    permissions,
    deleteConfirm,
    pendingDeletion,
    runningDeletion,
    isDialogOpen,
    closeDialogs,
    existingItems,
    submitNewFolder,
    submitNewFile,
    submitRename,
    submitCompress,
    submitExtract,
    submitSymlink,
    permissionsUpdated,
    confirmDelete,
    cancelDeletion,
    requestDelete,
    batchUpload,
    batchDownload,
    onMenuAction,
    keyActions,
    paneActions,
    sideOf,
    clipboardCount: computed(() => sftp.clipboard?.files.length ?? 0),
  }
}

export type BrowserActions = ReturnType<typeof useBrowserActions>
