// The transfer engine of the file view's store: every upload, download and server-to-server copy
// starts here. Selected items become transfer rows; folders are expanded by a native scan whose
// files feed a work queue worked by a bounded number of workers per batch; each file's conflict is
// settled before its native command is sent, and its progress events move its row along.
//
// Names that a scan joins onto the chosen folder are checked again here before any command is sent:
// a destination outside the folder becomes a failed row. A queued row that was cancelled or removed
// while it waited is never started.
import type { Ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '../bridge'
import { FolderWorkQueue, type QueueFile, type QueueItem } from '../lib/folderWorkQueue'
import {
  buildFailedRow,
  buildIgnoredRow,
  buildQueuedRow,
  buildSkippedRow,
  createTransferIdMaker,
  destinationOutside,
  downloadDestination,
  folderOf,
  remoteToRemoteDestination,
  serverLabel as labelOf,
  SKIPPED_TEXT,
  uploadDestination,
  type TransferProgress,
  type TransferRow,
  type TransferSpec,
} from '../lib/transferRows'
import { useSettingsStore } from './settings'
import { useSshStore } from './ssh'
import type { ConflictAction, ConflictBatch, ConflictPolicy, ConflictDirection, ConflictHelpers, FileFacts } from './sftpConflicts'
import { errorText, type ListingState } from './sftpListing'
import { workerCount, type TransferQueue } from './sftpTransferQueue'
import type { FolderProgress } from './sftp'

export const DOWNLOAD_LINGER_MS = 3_200
export const UPLOAD_LINGER_MS = 3_200
export const REMOTE_TO_REMOTE_LINGER_MS = 3_500

// A listing entry as the panes hold it (local or remote).
export interface TransferFile {
  name: string
  path: string
  is_dir: boolean
  is_symlink?: boolean
  size: number
  modified: number
  permissions?: number
}

export interface TransferOptions {
  skipRefresh?: boolean
  preEnqueuedTransferId?: string
  exactLocalPath?: string
  exactRemotePath?: string
  exactDestPath?: string
  skipConflictCheck?: boolean
  batch?: ConflictBatch
  reuseRow?: boolean
}

interface RemoteCrawlTask {
  remote_path: string
  local_path: string
  file_name: string
  size: number
  error?: string
}

interface LocalCrawlTask {
  local_path: string
  remote_path: string
  file_name: string
  size: number
}

interface LocalCrawlIgnored {
  local_path: string
  remote_path: string
  item_name: string
  is_dir: boolean
  matched_pattern: string
}

interface LocalCrawlResult {
  files: LocalCrawlTask[]
  directories: { local_path: string; remote_path: string; dir_name: string }[]
  ignored: LocalCrawlIgnored[]
}

interface TransferTask {
  spec: TransferSpec
  preEnqueued: boolean
  conflict: {
    direction: ConflictDirection
    sourceMeta: FileFacts
    destinationPath: string
    sessionId: string
    destinationIsRemote: boolean
    skipCheck: boolean
    batch?: ConflictBatch
  }
  label: string
  perform: (action: ConflictAction) => Promise<unknown>
  afterSuccess?: () => void
}

export interface TransferEngineDeps {
  queue: TransferQueue
  conflicts: ConflictHelpers
  listing: ListingState
  activeFolderUpload: Ref<FolderProgress | null>
  activeFolderDownload: Ref<FolderProgress | null>
  triggerTransferToast: (message: string, isError?: boolean) => void
  maxSimultaneousTransfers: Ref<number>
  conflictPolicy: Ref<ConflictPolicy>
}

// "a//b/./c/" and "a/b/c" name the same remote file.
export function samePathKey(path: string): string {
  const parts = path.split('/').filter((part) => part !== '' && part !== '.')
  return (path.startsWith('/') ? '/' : '') + parts.join('/')
}

export const samePathError = (path: string) => `Source and destination are the same file: '${path}'`

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`

export function createTransferEngine(deps: TransferEngineDeps) {
  const { queue, conflicts, listing } = deps
  const settings = useSettingsStore()
  const ssh = useSshStore()
  const newTransferId = createTransferIdMaker()

  const serverLabel = (sessionId: string | null | undefined) => labelOf(ssh.sessions, sessionId)
  const scanPatterns = () => (settings.enableTransferIgnoreFilter ? [...settings.transferIgnorePatterns] : [])

  // ---- one file ----

  // A row made by a batch that was cancelled or removed before its turn.
  function rowWithdrawn(id: string): boolean {
    const row = queue.transferMap.get(id)
    return !row || row.is_complete
  }

  function markSkipped(spec: TransferSpec) {
    const now = Date.now()
    const row = queue.transferMap.get(spec.id)
    if (row) {
      row.is_complete = true
      row.completed_at = now
      row.error = SKIPPED_TEXT
      row.bytes_transferred = spec.size
      row.status = 'failed'
      queue.activeRunningIds.delete(spec.id)
      queue.addFailedFirst(row)
      queue.activeTransfers.value = queue.activeTransfers.value.filter((r) => r.transfer_id !== spec.id)
    } else {
      queue.addFailedFirst(buildSkippedRow(spec, now))
    }
    queue.scheduleProgressFlush()
  }

  async function runTransferTask(task: TransferTask) {
    const { spec, conflict } = task
    const id = spec.id
    if (task.preEnqueued && rowWithdrawn(id)) return
    const action: ConflictAction = conflict.skipCheck
      ? 'overwrite'
      : await conflicts.determineConflictAction(
          conflict.direction,
          spec.name,
          conflict.sourceMeta,
          conflict.destinationPath,
          conflict.sessionId,
          conflict.destinationIsRemote,
          conflict.batch,
        )
    // The row may have been cancelled while its prompt was open.
    if (task.preEnqueued && rowWithdrawn(id)) return
    if (action === 'skip') {
      markSkipped(spec)
      return
    }
    if (!task.preEnqueued) {
      queue.addActiveFirst(buildQueuedRow(spec, Date.now()))
      queue.scheduleProgressFlush()
    }

    let unlisten: UnlistenFn | null = null
    try {
      unlisten = await listen<TransferProgress>(`sftp:progress:${id}`, (event) => {
        const row = queue.transferMap.get(id)
        if (!row || row.is_complete) return
        const progress = event.payload
        queue.activeRunningIds.add(id)
        row.status = 'transferring'
        row.bytes_transferred = progress.bytes_transferred
        if (progress.total_bytes) row.total_bytes = progress.total_bytes
        row.speed_bytes_per_sec = progress.speed_bytes_per_sec
        if (progress.error) {
          row.error = progress.error
          row.status = 'failed'
        }
        queue.scheduleProgressFlush()
      })
    } catch (error) {
      console.warn(`${task.label}: progress listener could not be attached:`, error)
    }

    try {
      const row = queue.transferMap.get(id)
      if (row) {
        row.status = 'transferring'
        row.started_at = Date.now()
      }
      queue.activeRunningIds.add(id)
      queue.scheduleProgressFlush()
      try {
        await task.perform(action)
      } catch (error) {
        queue.failTransferItem(id, errorText(error))
        throw error
      }
      queue.completeTransferItem(id, spec.size)
      task.afterSuccess?.()
    } finally {
      unlisten?.()
    }
  }

  // ---- batches ----

  function applyTransferIgnoreFilter<T extends TransferFile>(items: T[], makeSpec: (item: T, id: string) => TransferSpec): T[] {
    if (!settings.enableTransferIgnoreFilter) return items
    const kept: T[] = []
    const ignored: TransferRow[] = []
    const names: string[] = []
    const now = Date.now()
    for (const item of items) {
      if (!settings.isPatternIgnored(item.name)) {
        kept.push(item)
        continue
      }
      const spec = makeSpec(item, '')
      spec.id = newTransferId(`ign-${spec.id}`)
      if (item.is_dir) spec.size = 0
      ignored.push(buildIgnoredRow(spec, settings.getMatchedIgnorePattern(item.name) ?? item.name, item.is_dir, now))
      names.push(item.name)
    }
    if (ignored.length > 0) {
      prependFailed(ignored)
      const n = ignored.length
      deps.triggerTransferToast(`Transfer filter: Ignored ${plural(n, 'item')} (${names[0]}${n > 1 ? '…' : ''})`)
    }
    return kept
  }

  // Puts rows first in the failed list in one change.
  function prependFailed(rows: TransferRow[]) {
    if (rows.length === 0) return
    for (const row of rows) queue.transferMap.set(row.transfer_id, row)
    queue.failedTransfers.value = [...rows, ...queue.failedTransfers.value]
  }

  function startFolderProgress(record: Ref<FolderProgress | null>, prefix: string, folderNames: string[]) {
    if (folderNames.length === 0) return
    const count = folderNames.length
    record.value = {
      id: `${prefix}-${Date.now()}`,
      folderName: count > 1 ? `${folderNames[0]} (+${count - 1} folders)` : folderNames[0],
      totalFiles: 0,
      totalFolders: count,
      completedFiles: 0,
      isScanning: true,
      isStopping: false,
      isComplete: false,
    }
  }

  function finishFolderScan(record: Ref<FolderProgress | null>, files: number, folders?: number) {
    if (!record.value) return
    record.value = {
      ...record.value,
      totalFiles: files,
      totalFolders: folders ?? record.value.totalFolders,
      isScanning: false,
    }
  }

  function createFolderWorkQueue(makeSpec: (item: QueueItem) => TransferSpec) {
    return new FolderWorkQueue({
      onEnqueue: (item) => queue.scheduleNewTransfersFlush(buildQueuedRow(makeSpec(item), Date.now())),
      onFinishScanning: () => queue.flushNewTransfersNow(),
    })
  }

  async function runFolderBatch(batch: {
    pump: FolderWorkQueue
    folder: Ref<FolderProgress | null>
    lingerMs: number
    label: string
    scan: () => Promise<void>
    process: (item: QueueItem) => Promise<void>
  }) {
    const { pump, folder } = batch
    queue.activeWorkersNotifiers.add(pump.wakeAll)
    const scanning = (async () => {
      try {
        await batch.scan()
      } catch (error) {
        console.warn(`${batch.label} scan failed:`, error)
      } finally {
        pump.finishScanning()
      }
    })()
    const working = pump.runWorkers(
      workerCount(deps.maxSimultaneousTransfers.value),
      async (item) => {
        await batch.process(item)
        if (folder.value) folder.value = { ...folder.value, completedFiles: folder.value.completedFiles + 1 }
      },
      {
        shouldStop: () => queue.isCancellingAll.value,
        beforeTask: queue.waitIfQueuePaused,
        onTaskError: (error) => console.warn(`${batch.label} task failed:`, error),
      },
    )
    await Promise.all([scanning, working])
    queue.flushNewTransfersNow()
    queue.activeWorkersNotifiers.delete(pump.wakeAll)
    const record = folder.value
    if (record && !record.isStopping && !queue.isCancellingAll.value) {
      folder.value = { ...record, isComplete: true }
      setTimeout(() => {
        if (folder.value?.id === record.id && folder.value.isComplete) folder.value = null
      }, batch.lingerMs)
    } else {
      folder.value = null
    }
  }

  async function findNewTopLevelDestinations(paths: string[], where: { isRemote: boolean; sessionId?: string }) {
    const fresh = new Set<string>()
    await Promise.all(
      paths.map(async (path) => {
        try {
          const info = await invoke<{ exists: boolean }>('sftp_check_conflict', {
            sessionId: where.isRemote ? (where.sessionId ?? null) : null,
            path,
            isRemote: where.isRemote,
          })
          if (!info?.exists) fresh.add(path)
        } catch {
          fresh.add(path)
        }
      }),
    )
    return fresh
  }

  const skipCheckFor = (destination: string, fresh: Set<string>, batch: ConflictBatch) =>
    conflicts.shouldSkipConflictCheck({
      isChildOfBrandNew: conflicts.isPathUnder(destination, fresh),
      policy: deps.conflictPolicy.value,
      batchOverride: batch.override,
    })

  const scannedFile = (name: string, path: string, size: number): QueueFile => ({
    name,
    path,
    is_dir: false,
    is_symlink: false,
    size,
    modified: 0,
    permissions: 0o644,
  })

  // ---- downloads ----

  async function localFolderFor(folder?: string | null): Promise<string> {
    if (folder) return folder
    if (listing.localPath.value) return listing.localPath.value
    await listing.initLocal()
    if (listing.localPath.value) return listing.localPath.value
    const home = await invoke<string>('sftp_get_default_local_path')
    listing.localPath.value = home
    return home
  }

  function reloadLocal(...paths: string[]) {
    const shown = listing.localPath.value
    if (!shown) return
    for (const path of paths) listing.invalidateLocalCache(path)
    listing.invalidateLocalCache(shown)
    void listing.fetchLocalDir(shown, { force: true })
  }

  function reloadRemote(sessionId: string | null | undefined, ...paths: string[]) {
    if (!sessionId) return
    for (const path of paths) listing.invalidateRemoteCache(sessionId, path)
    const current = listing.currentSessionId.value
    if (current) {
      listing.invalidateRemoteCache(current, listing.remotePath.value)
      void listing.fetchRemoteDir(current, listing.remotePath.value, { force: true })
    }
  }

  async function startBatchDownload(sessionId: string, files: TransferFile[], folder?: string | null) {
    if (!listing.localPath.value) await listing.initLocal()
    const target = folder || listing.localPath.value
    const batch = conflicts.newConflictBatch()
    await queue.ensureTransferReady()
    const serverUrl = serverLabel(sessionId)
    const specOf = (id: string, name: string, size: number, localPath: string, remotePath: string): TransferSpec => ({
      id,
      name,
      direction: 'download',
      size,
      localPath,
      remotePath,
      sessionId,
      serverUrl,
    })
    const pump = createFolderWorkQueue((item) => specOf(item.transferId, item.file.name, item.file.size, item.destination, item.file.path))
    const kept = applyTransferIgnoreFilter(files, (file) => specOf('dl', file.name, file.size, downloadDestination(target, file.name), file.path))
    const folders: TransferFile[] = []
    for (const file of kept) {
      if (file.is_dir) folders.push(file)
      else pump.push({ transferId: newTransferId('dl'), file, destination: downloadDestination(target, file.name) })
    }
    startFolderProgress(deps.activeFolderDownload, 'folder-dl', folders.map((f) => f.name))

    const scan = async () => {
      if (folders.length === 0) return
      try {
        const tasks = await invoke<RemoteCrawlTask[]>('sftp_crawl_remote_paths', {
          sessionId,
          paths: folders.map((f) => f.path),
          targetLocalDir: target,
          ignorePatterns: scanPatterns(),
        })
        finishFolderScan(deps.activeFolderDownload, tasks.length)
        const fresh = await findNewTopLevelDestinations(
          folders.map((f) => downloadDestination(target, f.name)),
          { isRemote: false },
        )
        const refused: TransferRow[] = []
        for (const task of tasks) {
          if (queue.isCancellingAll.value) break
          const problem = task.error ?? destinationOutside(target, task.local_path)
          if (problem) {
            refused.push(buildFailedRow(specOf(newTransferId('dl'), task.file_name, task.size, task.local_path, task.remote_path), problem, Date.now()))
            continue
          }
          pump.push({
            transferId: newTransferId('dl'),
            file: scannedFile(task.file_name, task.remote_path, task.size),
            destination: task.local_path,
            skipConflictCheck: skipCheckFor(task.local_path, fresh, batch),
          })
        }
        prependFailed(refused)
      } catch (error) {
        failFolderScan(folders, (f) => specOf(newTransferId('dl-err'), f.name, 0, downloadDestination(target, f.name), f.path), error)
        finishFolderScan(deps.activeFolderDownload, 0)
      }
    }

    await runFolderBatch({
      pump,
      folder: deps.activeFolderDownload,
      lingerMs: DOWNLOAD_LINGER_MS,
      label: 'Download',
      scan,
      process: (item) =>
        startDownload(sessionId, item.file, target, {
          skipRefresh: true,
          preEnqueuedTransferId: item.transferId,
          exactLocalPath: item.destination,
          skipConflictCheck: item.skipConflictCheck,
          batch,
        }),
    })
    if (listing.localPath.value) reloadLocal(target)
  }

  function failFolderScan(folders: TransferFile[], specOf: (f: TransferFile) => TransferSpec, error: unknown) {
    const now = Date.now()
    prependFailed(folders.map((f) => buildFailedRow(specOf(f), errorText(error), now, true)))
  }

  async function startDownload(sessionId: string, file: TransferFile, folder?: string | null, options: TransferOptions = {}) {
    if (file.is_dir) return startBatchDownload(sessionId, [file], folder)
    if (queue.activeTransfers.value.length === 0) await queue.ensureTransferReady()
    const target = options.exactLocalPath ? (folder ?? '') : await localFolderFor(folder)
    const destination = options.exactLocalPath ?? downloadDestination(target, file.name)
    const id = options.preEnqueuedTransferId ?? newTransferId('dl')
    const spec: TransferSpec = {
      id,
      name: file.name,
      direction: 'download',
      size: file.size || 0,
      localPath: destination,
      remotePath: file.path,
      sessionId,
      serverUrl: serverLabel(sessionId),
    }
    await runTransferTask({
      spec,
      preEnqueued: options.preEnqueuedTransferId !== undefined,
      conflict: {
        direction: 'download',
        sourceMeta: { size: file.size, modified: file.modified, path: file.path },
        destinationPath: destination,
        sessionId,
        destinationIsRemote: false,
        skipCheck: options.skipConflictCheck === true,
        batch: options.batch,
      },
      label: 'Download',
      perform: (action) =>
        invoke('sftp_download', {
          sessionId,
          transferId: id,
          remotePath: file.path,
          localPath: destination,
          fileSize: file.size || null,
          conflictAction: action,
        }),
      afterSuccess: () => {
        listing.triggerBackgroundLocalRefresh()
        if (!options.skipRefresh && listing.localPath.value) reloadLocal()
      },
    })
  }

  // ---- uploads ----

  async function startBatchUpload(sessionId: string, files: TransferFile[], folder?: string | null) {
    const target = folder || listing.remotePath.value
    const batch = conflicts.newConflictBatch()
    await queue.ensureTransferReady()
    const serverUrl = serverLabel(sessionId)
    const specOf = (id: string, name: string, size: number, localPath: string, remotePath: string): TransferSpec => ({
      id,
      name,
      direction: 'upload',
      size,
      localPath,
      remotePath,
      sessionId,
      serverUrl,
    })
    const pump = createFolderWorkQueue((item) => specOf(item.transferId, item.file.name, item.file.size, item.file.path, item.destination))
    const kept = applyTransferIgnoreFilter(files, (file) => specOf('ul', file.name, file.size, file.path, uploadDestination(target, file.name)))
    const folders: TransferFile[] = []
    for (const file of kept) {
      if (file.is_dir) folders.push(file)
      else pump.push({ transferId: newTransferId('ul'), file, destination: uploadDestination(target, file.name) })
    }
    startFolderProgress(deps.activeFolderUpload, 'folder-ul', folders.map((f) => f.name))

    const scan = async () => {
      if (folders.length === 0) return
      try {
        const answer = await invoke<LocalCrawlResult | LocalCrawlTask[]>('sftp_crawl_local_paths', {
          paths: folders.map((f) => f.path),
          targetRemoteDir: target,
          ignorePatterns: scanPatterns(),
        })
        const result: LocalCrawlResult = Array.isArray(answer) ? { files: answer, directories: [], ignored: [] } : answer
        const found = result.files ?? []
        const directories = result.directories ?? []
        const ignoredItems = result.ignored ?? []
        finishFolderScan(deps.activeFolderUpload, found.length, Math.max(directories.length, folders.length))
        const fresh = await findNewTopLevelDestinations(
          folders.map((f) => uploadDestination(target, f.name)),
          { isRemote: true, sessionId },
        )
        const refused: TransferRow[] = []
        for (const task of found) {
          if (queue.isCancellingAll.value) break
          const problem = destinationOutside(target, task.remote_path)
          if (problem) {
            refused.push(buildFailedRow(specOf(newTransferId('ul'), task.file_name, task.size, task.local_path, task.remote_path), problem, Date.now()))
            continue
          }
          pump.push({
            transferId: newTransferId('ul'),
            file: { name: task.file_name, path: task.local_path, is_dir: false, size: task.size, modified: 0 },
            destination: task.remote_path,
            skipConflictCheck: skipCheckFor(task.remote_path, fresh, batch),
          })
        }
        const now = Date.now()
        prependFailed([
          ...refused,
          ...ignoredItems.map((item) =>
            buildIgnoredRow(
              specOf(newTransferId('ign-ul'), item.item_name, 0, item.local_path, item.remote_path),
              item.matched_pattern,
              item.is_dir,
              now,
            ),
          ),
        ])
        if (ignoredItems.length > 0) {
          const ignoredFolders = ignoredItems.filter((item) => item.is_dir)
          const n = ignoredFolders.length
          deps.triggerTransferToast(
            n > 0
              ? `Transfer filter: Ignored ${plural(n, 'folder')} (${ignoredFolders[0].item_name}${n > 1 ? '…' : ''}) in upload`
              : `Transfer filter: Ignored ${ignoredItems.length} item(s) matching ignore rules`,
          )
        }
        if (directories.length > 0) {
          invoke('sftp_batch_create_remote_dirs', { sessionId, paths: directories.map((d) => d.remote_path) }).catch((error) =>
            console.warn('Failed to create remote folders in advance:', error),
          )
        }
      } catch (error) {
        failFolderScan(folders, (f) => specOf(newTransferId('ul-err'), f.name, 0, f.path, uploadDestination(target, f.name)), error)
        finishFolderScan(deps.activeFolderUpload, 0)
      }
    }

    await runFolderBatch({
      pump,
      folder: deps.activeFolderUpload,
      lingerMs: UPLOAD_LINGER_MS,
      label: 'Upload',
      scan,
      process: (item) =>
        startUpload(sessionId, item.file, target, {
          skipRefresh: true,
          preEnqueuedTransferId: item.transferId,
          exactRemotePath: item.destination,
          skipConflictCheck: item.skipConflictCheck,
          batch,
        }),
    })
    if (target) reloadRemote(sessionId, target)
  }

  async function startUpload(sessionId: string, file: TransferFile, folder?: string | null, options: TransferOptions = {}) {
    if (file.is_dir) return startBatchUpload(sessionId, [file], folder)
    if (queue.activeTransfers.value.length === 0) await queue.ensureTransferReady()
    const destination = options.exactRemotePath ?? uploadDestination(folder || listing.remotePath.value || '.', file.name)
    const id = options.preEnqueuedTransferId ?? newTransferId('ul')
    const spec: TransferSpec = {
      id,
      name: file.name,
      direction: 'upload',
      size: file.size || 0,
      localPath: file.path,
      remotePath: destination,
      sessionId,
      serverUrl: serverLabel(sessionId),
    }
    await runTransferTask({
      spec,
      preEnqueued: options.preEnqueuedTransferId !== undefined,
      conflict: {
        direction: 'upload',
        sourceMeta: { size: file.size, modified: file.modified, path: file.path },
        destinationPath: destination,
        sessionId,
        destinationIsRemote: true,
        skipCheck: options.skipConflictCheck === true,
        batch: options.batch,
      },
      label: 'Upload',
      perform: (action) =>
        invoke('sftp_upload', {
          sessionId,
          transferId: id,
          localPath: file.path,
          remotePath: destination,
          fileSize: file.size || null,
          conflictAction: action,
        }),
      afterSuccess: () => {
        listing.triggerBackgroundRemoteRefresh(sessionId)
        if (!options.skipRefresh) reloadRemote(listing.currentSessionId.value)
      },
    })
  }

  // ---- server to server ----

  function remoteFolderOf(sessionId: string, folder?: string | null): string {
    return folder || listing.sessionRemotePaths.value.get(sessionId) || listing.remotePath.value || '/'
  }

  async function startBatchRemoteToRemoteTransfer(
    srcSessionId: string,
    destSessionId: string,
    files: TransferFile[],
    folder?: string | null,
  ) {
    if (files.length === 0) return
    const target = remoteFolderOf(destSessionId, folder)
    await queue.ensureTransferReady()
    const batch = conflicts.newConflictBatch()
    const serverUrl = serverLabel(destSessionId)
    const specOf = (id: string, name: string, size: number, srcPath: string, destPath: string): TransferSpec => ({
      id,
      name,
      direction: 'upload',
      size,
      localPath: srcPath,
      remotePath: destPath,
      sessionId: destSessionId,
      serverUrl,
      srcSessionId,
    })
    const pump = createFolderWorkQueue((item) => specOf(item.transferId, item.file.name, item.file.size, item.file.path, item.destination))
    const kept = applyTransferIgnoreFilter(files, (file) =>
      specOf('r2r', file.name, file.size, file.path, remoteToRemoteDestination(target, file.name)),
    )
    const folders: TransferFile[] = []
    for (const file of kept) {
      if (file.is_dir) folders.push(file)
      else pump.push({ transferId: newTransferId('r2r'), file, destination: remoteToRemoteDestination(target, file.name) })
    }
    startFolderProgress(deps.activeFolderUpload, 'folder-r2r', folders.map((f) => f.name))

    const scan = async () => {
      if (folders.length === 0) return
      try {
        const tasks = await invoke<RemoteCrawlTask[]>('sftp_crawl_remote_paths', {
          sessionId: srcSessionId,
          paths: folders.map((f) => f.path),
          targetLocalDir: target,
          ignorePatterns: scanPatterns(),
        })
        finishFolderScan(deps.activeFolderUpload, tasks.length)
        const fresh = await findNewTopLevelDestinations(
          folders.map((f) => remoteToRemoteDestination(target, f.name)),
          { isRemote: true, sessionId: destSessionId },
        )
        const refused: TransferRow[] = []
        for (const task of tasks) {
          if (queue.isCancellingAll.value) break
          const problem = task.error ?? destinationOutside(target, task.local_path)
          if (problem) {
            refused.push(buildFailedRow(specOf(newTransferId('r2r'), task.file_name, task.size, task.remote_path, task.local_path), problem, Date.now()))
            continue
          }
          pump.push({
            transferId: newTransferId('r2r'),
            file: scannedFile(task.file_name, task.remote_path, task.size),
            destination: task.local_path,
            skipConflictCheck: skipCheckFor(task.local_path, fresh, batch),
          })
        }
        prependFailed(refused)
      } catch (error) {
        failFolderScan(
          folders,
          (f) => specOf(newTransferId('r2r-err'), f.name, 0, f.path, remoteToRemoteDestination(target, f.name)),
          error,
        )
        finishFolderScan(deps.activeFolderUpload, 0)
      }
    }

    await runFolderBatch({
      pump,
      folder: deps.activeFolderUpload,
      lingerMs: REMOTE_TO_REMOTE_LINGER_MS,
      label: 'Remote-to-remote',
      scan,
      process: (item) =>
        transferRemoteToRemote(srcSessionId, destSessionId, item.file, target, {
          skipRefresh: true,
          preEnqueuedTransferId: item.transferId,
          exactDestPath: item.destination,
          skipConflictCheck: item.skipConflictCheck,
          batch,
        }),
    })
    listing.invalidateRemoteCache(destSessionId, target)
    void listing.fetchRemoteDir(destSessionId, target, { force: true })
    deps.triggerTransferToast(`Finished remote-to-remote transfer of ${files.length} item(s)`)
  }

  async function transferRemoteToRemote(
    srcSessionId: string,
    destSessionId: string,
    file: TransferFile,
    folder?: string | null,
    options: TransferOptions = {},
  ) {
    if (file.is_dir) return startBatchRemoteToRemoteTransfer(srcSessionId, destSessionId, [file], folder)
    if (queue.activeTransfers.value.length === 0) await queue.ensureTransferReady()
    const target = remoteFolderOf(destSessionId, folder)
    const destPath = options.exactDestPath ?? remoteToRemoteDestination(target, file.name)
    const id = options.preEnqueuedTransferId ?? newTransferId('r2r')
    const spec: TransferSpec = {
      id,
      name: file.name,
      direction: 'upload',
      size: file.size || 0,
      localPath: file.path,
      remotePath: destPath,
      sessionId: destSessionId,
      serverUrl: serverLabel(destSessionId),
      srcSessionId,
    }
    // Copying a file onto itself would empty it: such a pair is never sent.
    if (srcSessionId === destSessionId && samePathKey(file.path) === samePathKey(destPath)) {
      if (options.preEnqueuedTransferId !== undefined && rowWithdrawn(id)) return
      const row = queue.transferMap.get(id) ?? buildQueuedRow(spec, Date.now())
      queue.transferMap.set(id, row)
      queue.failTransferItem(id, samePathError(destPath))
      return
    }
    await runTransferTask({
      spec,
      preEnqueued: options.preEnqueuedTransferId !== undefined,
      conflict: {
        direction: 'transfer',
        sourceMeta: { size: file.size, modified: file.modified, path: file.path },
        destinationPath: destPath,
        sessionId: destSessionId,
        destinationIsRemote: true,
        skipCheck: options.skipConflictCheck === true,
        batch: options.batch,
      },
      label: 'Remote-to-remote',
      perform: (action) =>
        invoke('sftp_transfer_remote_to_remote', {
          srcSessionId,
          destSessionId,
          transferId: id,
          srcPath: file.path,
          destPath,
          fileSize: file.size || null,
          conflictAction: (action as string) === 'resume' ? 'resume' : 'overwrite',
        }),
      afterSuccess: () => {
        if (options.skipRefresh) return
        listing.invalidateRemoteCache(destSessionId, target)
        void listing.fetchRemoteDir(destSessionId, target, { force: true })
      },
    })
  }

  async function copyRemotePaths(sessionId: string, paths: string[], targetDir: string) {
    const target = targetDir.replace(/\\/g, '/').replace(/\/+$/, '')
    await invoke('sftp_copy_remote_paths', { sessionId, paths, targetDir: target })
    listing.invalidateRemoteCache(sessionId, target)
    await listing.fetchRemoteDir(sessionId, target, { force: true })
  }

  // ---- re-running rows ----

  async function rerunTransferRow(row: TransferRow, options: { skipRefresh?: boolean; reuseRow?: boolean; batch?: ConflictBatch } = {}) {
    if (!row.session_id) return
    const common: TransferOptions = {
      skipRefresh: options.skipRefresh,
      batch: options.batch,
      preEnqueuedTransferId: options.reuseRow ? row.transfer_id : undefined,
    }
    if (row.direction === 'download' && row.remote_path) {
      const file: TransferFile = {
        name: row.file_name,
        path: row.remote_path,
        size: row.total_bytes,
        modified: 0,
        permissions: 0o644,
        is_dir: false,
      }
      // The row's own destination is kept exactly, also directly below the root.
      return startDownload(row.session_id, file, folderOf(row.local_path, true), {
        ...common,
        exactLocalPath: row.local_path || undefined,
      })
    }
    if (row.src_session_id && row.local_path) {
      const file: TransferFile = {
        name: row.file_name,
        path: row.local_path,
        is_dir: row.is_dir === true,
        size: row.total_bytes,
        modified: 0,
        permissions: 0o644,
      }
      return transferRemoteToRemote(row.src_session_id, row.session_id, file, null, { ...common, exactDestPath: row.remote_path })
    }
    if (row.local_path) {
      const file: TransferFile = { name: row.file_name, path: row.local_path, size: row.total_bytes, modified: 0, is_dir: false }
      return startUpload(row.session_id, file, folderOf(row.remote_path), { ...common, exactRemotePath: row.remote_path || undefined })
    }
  }

  function resetRow(row: TransferRow) {
    row.is_complete = false
    delete row.error
    row.bytes_transferred = 0
    row.speed_bytes_per_sec = 0
    row.started_at = Date.now()
    delete row.completed_at
    row.status = 'queued'
  }

  function takeOutOfFinished(ids: Set<string>) {
    queue.completedTransfers.value = queue.completedTransfers.value.filter((r) => !ids.has(r.transfer_id))
    queue.failedTransfers.value = queue.failedTransfers.value.filter((r) => !ids.has(r.transfer_id))
  }

  async function requeueTransfer(row: TransferRow) {
    if (!row.session_id) return
    takeOutOfFinished(new Set([row.transfer_id]))
    resetRow(row)
    queue.storeRow(row)
    queue.activeTransfers.value = [...queue.activeTransfers.value, row]
    queue.scheduleProgressFlush()
    await queue.ensureTransferReady()
    await queue.waitIfQueuePaused()
    try {
      await rerunTransferRow(row, { skipRefresh: true, reuseRow: true })
    } catch (error) {
      console.warn('Requeued transfer failed:', error)
    }
  }

  async function requeueTransfers(rows: TransferRow[]) {
    const withSession = rows.filter((row) => row.session_id)
    if (withSession.length === 0) return
    takeOutOfFinished(new Set(withSession.map((r) => r.transfer_id)))
    for (const row of withSession) {
      resetRow(row)
      queue.storeRow(row)
    }
    queue.activeTransfers.value = [...queue.activeTransfers.value, ...withSession]
    queue.scheduleProgressFlush()
    await queue.ensureTransferReady()
    const batch = conflicts.newConflictBatch()
    await queue.runWithConcurrency(withSession, deps.maxSimultaneousTransfers.value || 3, async (row) => {
      await queue.waitIfQueuePaused()
      await rerunTransferRow(row, { skipRefresh: true, reuseRow: true, batch })
    })
    reloadBothPanes()
  }

  function reloadBothPanes() {
    if (listing.localPath.value) reloadLocal()
    reloadRemote(listing.currentSessionId.value)
  }

  async function requeueAll(kind: 'failed' | 'successful' | 'all' = 'all') {
    const rows =
      kind === 'failed'
        ? [...queue.failedTransfers.value]
        : kind === 'successful'
          ? [...queue.completedTransfers.value]
          : [...queue.failedTransfers.value, ...queue.completedTransfers.value]
    await requeueTransfers(rows)
  }

  async function retryTransfer(row: TransferRow) {
    queue.removeTransfer(row.transfer_id)
    await queue.ensureTransferReady()
    await rerunTransferRow(row)
  }

  async function retryAllFailed() {
    const rows = [...queue.failedTransfers.value]
    queue.removeTransfers(rows.map((r) => r.transfer_id))
    await queue.ensureTransferReady()
    const batch = conflicts.newConflictBatch()
    await queue.runWithConcurrency(rows, deps.maxSimultaneousTransfers.value || 3, (row) => rerunTransferRow(row, { batch }).then(() => {}))
    reloadBothPanes()
  }

  return {
    newTransferId,
    serverLabel,
    ensureTransferReady: queue.ensureTransferReady,
    startDownload,
    startBatchDownload,
    startUpload,
    startBatchUpload,
    copyRemotePaths,
    transferRemoteToRemote,
    startBatchRemoteToRemoteTransfer,
    retryTransfer,
    retryAllFailed,
    requeueTransfer,
    requeueTransfers,
    requeueAll,
  }
}
