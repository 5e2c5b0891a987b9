// The file view's store: the listing half (folders shown, their listings and cache, git status,
// liveness), the short notice raised by store code, the folder-transfer progress records with the
// scan-progress listener that advances them, the lockstep flag, the transfer queue's settings, and
// the folder sizes computed by the folder-size action, the file operations by pane and the clipboard.
// Every file-view component reads and drives it.
//
// The scan-progress subscription belongs to the store: it is released when the store is disposed.
import { defineStore } from 'pinia'
import { onScopeDispose, ref, watch } from 'vue'
import { invoke, listen, type UnlistenFn } from '../bridge'
import { readStored, readStoredFlagDefaultOff, writeStored } from '../lib/storage'
import { createListingState, type SftpFileEntry } from './sftpListing'
import { createConflictHelpers } from './sftpConflicts'
import { createTransferEngine } from './sftpTransfers'
import { createTransferQueue } from './sftpTransferQueue'
import { createFileOps } from './sftpFileOps'

export type { GitRepoStatus, LocalFileEntry, SftpFileEntry } from './sftpListing'
export type { BrowserClipboard, PaneName, PaneTarget } from './sftpFileOps'
export { lastRemotePathKey, LAST_LOCAL_PATH_KEY } from './sftpListing'

export type ConflictPolicy = 'ask' | 'overwrite' | 'skip'

export const MAX_TRANSFERS_KEY = 'velmoxia_max_transfers'
export const AUTO_REMOVE_KEY = 'velmoxia_auto_remove_successful'

// Files dropped on the window from the desktop: the shell sends their local paths.
export const DESKTOP_DROP_EVENT = 'webview:drag-drop'

export interface DesktopDropPayload {
  type: 'drop'
  paths: string[]
  position: { x: number; y: number }
}

// One remote search as the native side takes it; hits come back in the caller's shape.
export interface RemoteSearchQuery {
  search_id: string
  session_id: string
  base_path: string
  query: string
  search_type: string
  case_sensitive: boolean
  max_depth: number
  max_results: number
}

export interface TransferToast {
  message: string
  isError: boolean
  timestamp: number
}

export interface FolderProgress {
  id: string
  folderName: string
  totalFiles: number
  totalFolders: number
  completedFiles: number
  isScanning: boolean
  isComplete: boolean
  isStopping: boolean
}

interface CrawlProgressPayload {
  scan_type: string
  files: number
  directories: number
}

function readMaxTransfers(): number {
  const value = Number(readStored(MAX_TRANSFERS_KEY) ?? '')
  return value ? value : 3
}

export const useSftpStore = defineStore('sftp', () => {
  // The two background refreshes are for the transfer engine, which is built from the listing state.
  const listingState = createListingState()
  const { triggerBackgroundLocalRefresh, triggerBackgroundRemoteRefresh, ...listing } = listingState
  void triggerBackgroundLocalRefresh
  void triggerBackgroundRemoteRefresh

  const activeFolderUpload = ref<FolderProgress | null>(null)
  const activeFolderDownload = ref<FolderProgress | null>(null)

  function onCrawlProgress(payload: CrawlProgressPayload) {
    const record =
      payload.scan_type === 'upload' ? activeFolderUpload : payload.scan_type === 'download' ? activeFolderDownload : null
    if (!record?.value || !record.value.isScanning) return
    record.value = {
      ...record.value,
      totalFiles: payload.files,
      totalFolders: Math.max(record.value.totalFolders, payload.directories),
    }
  }

  let stopCrawlListener: UnlistenFn | null = null
  let disposed = false
  listen<CrawlProgressPayload>('sftp:crawl:progress', (event) => onCrawlProgress(event.payload))
    .then((unlisten) => {
      if (disposed) unlisten()
      else stopCrawlListener = unlisten
    })
    .catch((error) => console.warn('Failed to attach crawl progress listener:', error))
  onScopeDispose(() => {
    disposed = true
    stopCrawlListener?.()
    stopCrawlListener = null
  })

  const transferToast = ref<TransferToast | null>(null)
  function triggerTransferToast(message: string, isError = false) {
    transferToast.value = { message, isError, timestamp: Date.now() }
  }

  const isSynchronizedBrowsing = ref(false)
  function toggleSynchronizedBrowsing() {
    isSynchronizedBrowsing.value = !isSynchronizedBrowsing.value
  }

  // Folder path -> size in bytes, as last computed by the folder-size action.
  const calculatedDirSizes = ref<Record<string, number>>({})

  // The WSL distributions of a Windows host; none elsewhere, and none when asking fails.
  async function getWslDistros(): Promise<string[]> {
    try {
      const names = await invoke<string[]>('sftp_get_wsl_distros')
      return Array.isArray(names) ? names.filter((n) => typeof n === 'string') : []
    } catch (error) {
      console.warn('Failed to get WSL distros:', error)
      return []
    }
  }

  // A listing of another session for the left pane, outside the cache; the session's remembered
  // folder follows it.
  async function listRemoteUncached(sessionId: string, path: string): Promise<[string, SftpFileEntry[]]> {
    const [canonical, entries] = await invoke<[string, SftpFileEntry[]]>('sftp_list_remote', { sessionId, path })
    const paths = new Map(listing.sessionRemotePaths.value)
    paths.set(sessionId, canonical)
    listing.sessionRemotePaths.value = paths
    return [canonical, entries]
  }

  // A search below one remote folder, and stopping it by its id.
  async function searchRemote<T>(query: RemoteSearchQuery): Promise<T[]> {
    return invoke<T[]>('sftp_search_remote', { query })
  }

  async function cancelSearch(searchId: string) {
    await invoke('sftp_cancel_search', { searchId })
  }

  // Desktop drops for the caller, which owns the subscription and ends it with the returned function.
  function listenDesktopDrops(onDrop: (payload: DesktopDropPayload) => void): Promise<UnlistenFn> {
    return listen<DesktopDropPayload>(DESKTOP_DROP_EVENT, (event) => onDrop(event.payload))
  }

  const maxSimultaneousTransfers = ref(readMaxTransfers())
  const autoRemoveSuccessful = ref(readStoredFlagDefaultOff(AUTO_REMOVE_KEY))
  const conflictPolicy = ref<ConflictPolicy>('ask')
  watch(maxSimultaneousTransfers, (value) => writeStored(MAX_TRANSFERS_KEY, String(value)))
  watch(autoRemoveSuccessful, (value) => writeStored(AUTO_REMOVE_KEY, value ? 'true' : 'false'))

  // The transfer lists, the conflict helpers and the engine built on them and the listing state.
  const transferQueue = createTransferQueue({
    maxSimultaneousTransfers,
    autoRemoveSuccessful,
    clearFolderProgress: () => {
      activeFolderUpload.value = null
      activeFolderDownload.value = null
    },
  })
  const conflictHelpers = createConflictHelpers(conflictPolicy)
  const transferEngine = createTransferEngine({
    queue: transferQueue,
    conflicts: conflictHelpers,
    listing: listingState,
    activeFolderUpload,
    activeFolderDownload,
    triggerTransferToast,
    maxSimultaneousTransfers,
    conflictPolicy,
  })

  // File operations by pane target, and the clipboard.
  const fileOps = createFileOps({
    listing: listingState,
    queue: transferQueue,
    engine: transferEngine,
    calculatedDirSizes,
    notify: triggerTransferToast,
  })

  // Stopping a folder transfer: the record shows it stopping until the queue's cancel-all is done.
  async function stopFolder(record: typeof activeFolderUpload) {
    if (!record.value) return
    record.value = { ...record.value, isStopping: true }
    await transferQueue.cancelAllTransfers()
    record.value = null
  }
  const stopActiveFolderUpload = () => stopFolder(activeFolderUpload)
  const stopActiveFolderDownload = () => stopFolder(activeFolderDownload)

  return {
    ...listing,
    transferToast,
    triggerTransferToast,
    activeFolderUpload,
    stopActiveFolderUpload,
    activeFolderDownload,
    stopActiveFolderDownload,
    isSynchronizedBrowsing,
    toggleSynchronizedBrowsing,
    calculatedDirSizes,
    getWslDistros,
    listRemoteUncached,
    searchRemote,
    cancelSearch,
    listenDesktopDrops,
    maxSimultaneousTransfers,
    autoRemoveSuccessful,
    conflictPolicy,
    ...transferQueue,
    ...conflictHelpers,
    ...transferEngine,
    ...fileOps,
  }
})
