// The work queue of one folder batch: the scan pushes files while workers take them first in first
// out. A worker that finds the queue empty parks until the scan pushes more or finishes; a second
// push of the same transfer id is refused.

export interface QueueFile {
  name: string
  path: string
  is_dir: boolean
  is_symlink?: boolean
  size: number
  modified: number
  permissions?: number
}

export interface QueueItem {
  transferId: string
  file: QueueFile
  destination: string
  skipConflictCheck?: boolean
}

export interface FolderWorkQueueOptions {
  onEnqueue?: (item: QueueItem) => void
  onFinishScanning?: () => void
}

export interface RunWorkersOptions {
  shouldStop?: () => boolean
  beforeTask?: () => Promise<void> | void
  onTaskError?: (error: unknown, item: QueueItem) => void
}

export class FolderWorkQueue {
  private readonly queue: QueueItem[] = []
  private head = 0
  private readonly seen = new Set<string>()
  private waiting: Array<() => void> = []
  private scanning = true

  constructor(private readonly options: FolderWorkQueueOptions = {}) {}

  get pending(): number {
    return this.queue.length - this.head
  }

  get isScanning(): boolean {
    return this.scanning
  }

  push(item: QueueItem): boolean {
    if (this.seen.has(item.transferId)) return false
    this.seen.add(item.transferId)
    this.queue.push(item)
    this.options.onEnqueue?.(item)
    this.wakeAll()
    return true
  }

  finishScanning() {
    this.scanning = false
    this.options.onFinishScanning?.()
    this.wakeAll()
  }

  // Releases every parked worker; each looks at the queue (and its stop test) again.
  wakeAll = () => {
    const parked = this.waiting
    this.waiting = []
    for (const wake of parked) wake()
  }

  private take(): QueueItem | undefined {
    if (this.head >= this.queue.length) return undefined
    const item = this.queue[this.head]
    this.queue[this.head++] = undefined as unknown as QueueItem
    // Drop the consumed front now and then so a long batch does not keep every item alive.
    if (this.head > 1024 && this.head * 2 > this.queue.length) {
      this.queue.splice(0, this.head)
      this.head = 0
    }
    return item
  }

  async runWorkers(n: number, process: (item: QueueItem) => Promise<void>, options: RunWorkersOptions = {}) {
    const stop = () => options.shouldStop?.() === true
    const worker = async () => {
      for (;;) {
        if (stop()) return
        await options.beforeTask?.()
        if (stop()) return
        const item = this.take()
        if (item) {
          try {
            await process(item)
          } catch (error) {
            options.onTaskError?.(error, item)
          }
        } else if (this.scanning) {
          await new Promise<void>((resolve) => this.waiting.push(resolve))
        } else {
          return
        }
      }
    }
    await Promise.all(Array.from({ length: Math.max(1, n) }, worker))
  }
}
