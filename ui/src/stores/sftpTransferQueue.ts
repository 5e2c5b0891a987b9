// The transfer lists of the file view's store: active (queued and running), completed and failed
// rows with a map from id to row, the running set, the worker limit, the pause switch, cancellation
// of one or all transfers, removal and priority labels.
//
// Rows are plain objects changed in place; the three lists are shallow refs replaced when rows move
// between them, and a redraw is requested (at most one per animation frame) after in-place changes.
// New rows of a folder batch are gathered for 60 ms and appended together, so a batch of thousands of
// files does not redraw per file.
import { computed, markRaw, shallowRef, triggerRef, type Ref } from 'vue'
import { invoke } from '../bridge'
import { CANCELLED_TEXT, isRunningRow, type TransferPriority, type TransferRow } from '../lib/transferRows'

export const NEW_ROWS_FLUSH_MS = 60
export const REDRAW_FALLBACK_MS = 40
export const CANCEL_RESET_MS = 350
export const MAX_WORKERS = 10

export interface TransferQueueDeps {
  maxSimultaneousTransfers: Ref<number>
  autoRemoveSuccessful: Ref<boolean>
  // Clears both folder-progress records.
  clearFolderProgress: () => void
}

export function workerCount(limit: number | null | undefined): number {
  const n = Number(limit) || 3
  return Math.max(1, Math.min(n, MAX_WORKERS))
}

export function createTransferQueue(deps: TransferQueueDeps) {
  const activeTransfers = shallowRef<TransferRow[]>([])
  const completedTransfers = shallowRef<TransferRow[]>([])
  const failedTransfers = shallowRef<TransferRow[]>([])
  // Plain containers (markRaw): read through the store they must not turn into deep proxies.
  const transferMap = markRaw(new Map<string, TransferRow>())
  const activeRunningIds = markRaw(new Set<string>())
  const isQueueProcessing = shallowRef(true)
  const isCancellingAll = shallowRef(false)
  const activeWorkersNotifiers = markRaw(new Set<() => void>())

  // ---- redraws and batched new rows ----

  let redrawPending = false
  function scheduleProgressFlush() {
    if (redrawPending) return
    redrawPending = true
    const run = () => {
      redrawPending = false
      triggerRef(activeTransfers)
      triggerRef(failedTransfers)
      triggerRef(completedTransfers)
    }
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run)
    else setTimeout(run, REDRAW_FALLBACK_MS)
  }

  let pendingNewRows: TransferRow[] = []
  let newRowsTimer: ReturnType<typeof setTimeout> | null = null
  function scheduleNewTransfersFlush(row: TransferRow) {
    transferMap.set(row.transfer_id, row)
    pendingNewRows.push(row)
    if (newRowsTimer === null) newRowsTimer = setTimeout(flushNewTransfersNow, NEW_ROWS_FLUSH_MS)
  }

  function flushNewTransfersNow() {
    if (newRowsTimer !== null) clearTimeout(newRowsTimer)
    newRowsTimer = null
    if (pendingNewRows.length === 0) return
    // A row removed while it waited is no longer in the map: it is not listed again.
    const rows = pendingNewRows.filter((row) => !row.is_complete && transferMap.get(row.transfer_id) === row)
    pendingNewRows = []
    if (rows.length > 0) activeTransfers.value = activeTransfers.value.concat(rows)
  }

  // ---- moving rows between lists ----

  const without = (list: TransferRow[], id: string) => list.filter((row) => row.transfer_id !== id)

  function putFirstInFailed(row: TransferRow) {
    activeTransfers.value = without(activeTransfers.value, row.transfer_id)
    failedTransfers.value = [row, ...without(failedTransfers.value, row.transfer_id)]
  }

  function storeRow(row: TransferRow) {
    transferMap.set(row.transfer_id, row)
  }

  function addActiveFirst(row: TransferRow) {
    transferMap.set(row.transfer_id, row)
    activeTransfers.value = [row, ...without(activeTransfers.value, row.transfer_id)]
  }

  function addFailedFirst(row: TransferRow) {
    transferMap.set(row.transfer_id, row)
    failedTransfers.value = [row, ...without(failedTransfers.value, row.transfer_id)]
  }

  function completeTransferItem(id: string, size?: number) {
    activeRunningIds.delete(id)
    const row = transferMap.get(id)
    if (row) {
      const now = Date.now()
      row.speed_bytes_per_sec = 0
      row.is_complete = true
      row.completed_at = now
      if (row.error) {
        row.status = 'failed'
        putFirstInFailed(row)
      } else {
        row.bytes_transferred = row.total_bytes || size || 0
        row.status = 'completed'
        activeTransfers.value = without(activeTransfers.value, id)
        if (deps.autoRemoveSuccessful.value) transferMap.delete(id)
        else completedTransfers.value = [row, ...without(completedTransfers.value, id)]
      }
    }
    scheduleProgressFlush()
  }

  function failTransferItem(id: string, error: string) {
    activeRunningIds.delete(id)
    const row = transferMap.get(id)
    if (row) {
      row.is_complete = true
      row.status = 'failed'
      row.completed_at = Date.now()
      row.error = error
      row.speed_bytes_per_sec = 0
      putFirstInFailed(row)
    }
    scheduleProgressFlush()
  }

  // ---- pause switch ----

  let pauseWaiters: Array<() => void> = []
  function wakePauseWaiters() {
    const waiters = pauseWaiters
    pauseWaiters = []
    for (const wake of waiters) wake()
  }

  async function waitIfQueuePaused() {
    while (!isQueueProcessing.value && !isCancellingAll.value) {
      await new Promise<void>((resolve) => pauseWaiters.push(resolve))
    }
  }

  function pauseQueue() {
    isQueueProcessing.value = false
  }

  function processQueue() {
    isQueueProcessing.value = true
    wakePauseWaiters()
  }

  function toggleProcessQueue() {
    if (isQueueProcessing.value) pauseQueue()
    else processQueue()
  }

  async function runWithConcurrency<T>(items: readonly T[], limit: number, work: (item: T) => Promise<void>) {
    let next = 0
    const count = Math.min(items.length, Math.max(1, Math.min(limit, MAX_WORKERS)))
    const worker = async () => {
      while (next < items.length && !isCancellingAll.value) {
        const item = items[next++]
        try {
          await work(item)
        } catch (error) {
          console.error('Transfer task failed:', error)
        }
      }
    }
    await Promise.all(Array.from({ length: count }, worker))
  }

  // ---- cancellation ----

  let resetTimer: ReturnType<typeof setTimeout> | null = null

  // Ends a pending cancel-all at once (new work is about to start).
  async function ensureTransferReady() {
    if (!isCancellingAll.value) return
    if (resetTimer !== null) clearTimeout(resetTimer)
    resetTimer = null
    isCancellingAll.value = false
    try {
      await invoke('sftp_reset_cancel_transfers')
    } catch {
      // The next cancel-all resets again.
    }
  }

  async function cancelTransfer(id: string) {
    activeRunningIds.delete(id)
    try {
      await invoke('sftp_cancel_transfer', { transferId: id })
    } catch (error) {
      console.warn('Failed to invoke sftp_cancel_transfer:', error)
    }
    const row = transferMap.get(id)
    if (row) {
      row.is_complete = true
      row.completed_at = Date.now()
      row.error = CANCELLED_TEXT
      row.speed_bytes_per_sec = 0
      row.status = 'failed'
      putFirstInFailed(row)
    }
    scheduleProgressFlush()
  }

  async function cancelAllTransfers() {
    isCancellingAll.value = true
    for (const notify of [...activeWorkersNotifiers]) {
      try {
        notify()
      } catch {
        // A batch that is gone has nothing to wake.
      }
    }
    wakePauseWaiters()
    try {
      await invoke('sftp_cancel_all_transfers')
    } catch (error) {
      console.warn('Failed to invoke sftp_cancel_all_transfers:', error)
    }
    activeRunningIds.clear()
    deps.clearFolderProgress()
    // Rows still waiting for the 60 ms flush are active too.
    flushNewTransfersNow()
    const now = Date.now()
    const cancelled = activeTransfers.value
    for (const row of cancelled) {
      row.is_complete = true
      row.completed_at = now
      row.error = CANCELLED_TEXT
      row.speed_bytes_per_sec = 0
      row.status = 'failed'
    }
    activeTransfers.value = []
    const ids = new Set(cancelled.map((row) => row.transfer_id))
    failedTransfers.value = [...cancelled, ...failedTransfers.value.filter((row) => !ids.has(row.transfer_id))]
    scheduleProgressFlush()
    if (resetTimer !== null) clearTimeout(resetTimer)
    resetTimer = setTimeout(() => {
      resetTimer = null
      isCancellingAll.value = false
      invoke('sftp_reset_cancel_transfers').catch(() => {})
    }, CANCEL_RESET_MS)
  }

  // ---- removal and labels ----

  function forget(id: string) {
    transferMap.delete(id)
    activeRunningIds.delete(id)
  }

  function removeTransfers(ids: Iterable<string>) {
    const gone = new Set<string>()
    for (const id of ids) {
      const row = transferMap.get(id)
      if (row && !row.is_complete) {
        invoke('sftp_cancel_transfer', { transferId: id }).catch((error) =>
          console.warn('Failed to invoke sftp_cancel_transfer:', error),
        )
      }
      forget(id)
      gone.add(id)
    }
    if (gone.size === 0) return
    pendingNewRows = pendingNewRows.filter((row) => !gone.has(row.transfer_id))
    const keep = (list: TransferRow[]) => list.filter((row) => !gone.has(row.transfer_id))
    activeTransfers.value = keep(activeTransfers.value)
    completedTransfers.value = keep(completedTransfers.value)
    failedTransfers.value = keep(failedTransfers.value)
  }

  function removeTransfer(id: string) {
    removeTransfers([id])
  }

  function clearCompletedTransfers() {
    for (const row of completedTransfers.value) forget(row.transfer_id)
    completedTransfers.value = []
  }

  function clearFailedTransfers() {
    for (const row of failedTransfers.value) forget(row.transfer_id)
    failedTransfers.value = []
  }

  function clearAllTransfers() {
    clearCompletedTransfers()
    clearFailedTransfers()
  }

  function setPriority(ids: Iterable<string>, priority: TransferPriority) {
    for (const id of ids) {
      const row = transferMap.get(id)
      if (row) row.priority = priority
    }
    scheduleProgressFlush()
  }

  async function stopAndRemoveAllQueued() {
    pauseQueue()
    await cancelAllTransfers()
    failedTransfers.value = failedTransfers.value.filter((row) => row.error !== CANCELLED_TEXT)
    activeTransfers.value = []
    activeRunningIds.clear()
    transferMap.clear()
    pendingNewRows = []
    for (const row of completedTransfers.value) transferMap.set(row.transfer_id, row)
    for (const row of failedTransfers.value) transferMap.set(row.transfer_id, row)
  }

  // ---- totals and the joined view ----

  // One pass over the active rows for all three totals, allocating nothing: they are read on every
  // redraw, and a queue may hold 100,000 rows. The speed is that of the running rows, or of all
  // active rows while none of them is marked running.
  const totals = computed(() => {
    const active = activeTransfers.value
    let activeBytes = 0
    let transferred = 0
    let speedAll = 0
    let speedRunning = 0
    let anyRunning = false
    const checkRunning = activeRunningIds.size > 0
    for (let i = 0; i < active.length; i++) {
      const row = active[i]
      activeBytes += row.total_bytes || 0
      transferred += row.bytes_transferred || 0
      const speed = row.speed_bytes_per_sec || 0
      speedAll += speed
      if (checkRunning && activeRunningIds.has(row.transfer_id)) {
        anyRunning = true
        speedRunning += speed
      }
    }
    return { activeBytes, transferred, speed: anyRunning ? speedRunning : speedAll }
  })
  const totalTransferSpeed = computed(() => totals.value.speed)
  const totalActiveBytes = computed(() => totals.value.activeBytes)
  const totalTransferredBytes = computed(() => totals.value.transferred)
  const overallProgressPercent = computed(() =>
    totalActiveBytes.value === 0 ? 0 : Math.min(100, Math.round((totalTransferredBytes.value / totalActiveBytes.value) * 100)),
  )

  const transfers = computed<TransferRow[]>({
    get: () => [...activeTransfers.value, ...completedTransfers.value, ...failedTransfers.value],
    set: (rows) => {
      transferMap.clear()
      activeRunningIds.clear()
      pendingNewRows = []
      const active: TransferRow[] = []
      const completed: TransferRow[] = []
      const failed: TransferRow[] = []
      for (const row of rows) {
        transferMap.set(row.transfer_id, row)
        if (row.is_complete) (row.error ? failed : completed).push(row)
        else {
          active.push(row)
          if (row.status === 'transferring' || row.speed_bytes_per_sec > 0) activeRunningIds.add(row.transfer_id)
        }
      }
      activeTransfers.value = active
      completedTransfers.value = completed
      failedTransfers.value = failed
    },
  })

  return {
    activeTransfers,
    completedTransfers,
    failedTransfers,
    transferMap,
    activeRunningIds,
    transfers,
    isQueueProcessing,
    isCancellingAll,
    activeWorkersNotifiers,
    totalTransferSpeed,
    totalActiveBytes,
    totalTransferredBytes,
    overallProgressPercent,
    scheduleNewTransfersFlush,
    flushNewTransfersNow,
    scheduleProgressFlush,
    storeRow,
    addActiveFirst,
    addFailedFirst,
    completeTransferItem,
    failTransferItem,
    waitIfQueuePaused,
    pauseQueue,
    processQueue,
    toggleProcessQueue,
    runWithConcurrency,
    ensureTransferReady,
    cancelTransfer,
    cancelAllTransfers,
    removeTransfer,
    removeTransfers,
    clearCompletedTransfers,
    clearFailedTransfers,
    clearAllTransfers,
    setPriority,
    stopAndRemoveAllQueued,
    isRunningRow,
  }
}

export type TransferQueue = ReturnType<typeof createTransferQueue>
