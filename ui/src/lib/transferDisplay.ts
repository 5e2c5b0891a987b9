// How the transfer drawer shows its rows: times, speeds, the remaining amount, grouping by server,
// the heights and visible window of the virtual list, and the text of an exported tab.
import { serverLabel, type LabelledSession, type TransferPriority, type TransferRow } from './transferRows'

export type QueueTab = 'active' | 'failed' | 'completed'
export type CompletionAction = 'nothing' | 'play_sound' | 'disconnect' | 'close'
export const COMPLETION_ACTIONS: readonly CompletionAction[] = ['nothing', 'play_sound', 'disconnect', 'close']

export type MenuAction =
  | { kind: 'toggle-process' }
  | { kind: 'bulk-remove' }
  | { kind: 'remove-selected' }
  | { kind: 'conflict-policy' }
  | { kind: 'priority'; priority: TransferPriority }
  | { kind: 'completion'; action: CompletionAction }
  | { kind: 'export' }
  | { kind: 'requeue-all' }
  | { kind: 'requeue-selected' }
  | { kind: 'toggle-auto-remove' }


const two = (n: number) => String(n).padStart(2, '0')

export function formatClock(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds))
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`
}

export function elapsedText(row: Pick<TransferRow, 'started_at'>, now: number): string {
  if (!row.started_at) return '00:00:00 elapsed'
  return `${formatClock((now - row.started_at) / 1000)} elapsed`
}

export function leftText(row: Pick<TransferRow, 'total_bytes' | 'bytes_transferred' | 'speed_bytes_per_sec'>): string {
  const total = row.total_bytes || 0
  const done = row.bytes_transferred || 0
  if (total <= 0 || done >= total) return '00:00:00 left'
  if (!(row.speed_bytes_per_sec > 0)) return '--:--:-- left'
  return `${formatClock(Math.ceil((total - done) / row.speed_bytes_per_sec))} left`
}

export function percentOf(row: Pick<TransferRow, 'total_bytes' | 'bytes_transferred' | 'is_complete'>): number {
  if (!(row.total_bytes > 0)) return row.is_complete ? 100 : 0
  return Math.min(100, Math.max(0, (row.bytes_transferred / row.total_bytes) * 100))
}

export function formatSpeed(bytesPerSecond: number | null | undefined): string {
  const v = bytesPerSecond || 0
  if (v <= 0) return '0.0 B/s'
  if (v < 1024) return `${Math.floor(v)} B/s`
  if (v < 1024 ** 2) return `${(v / 1024).toFixed(1)} KiB/s`
  if (v < 1024 ** 3) return `${(v / 1024 ** 2).toFixed(1)} MiB/s`
  return `${(v / 1024 ** 3).toFixed(2)} GiB/s`
}

export function formatRemaining(bytes: number): string {
  const v = Math.max(0, bytes)
  if (v === 0) return 'empty'
  if (v < 1024) return `${Math.floor(v)} B`
  if (v < 1024 ** 2) return `${(v / 1024).toFixed(1)} KiB`
  if (v < 1024 ** 3) return `${(v / 1024 ** 2).toFixed(1)} MiB`
  return `${(v / 1024 ** 3).toFixed(2)} GiB`
}

const timeFormat = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
  second: '2-digit',
  hour12: true,
})

export function rowTimeText(row: Pick<TransferRow, 'completed_at' | 'started_at'>): string {
  const at = row.completed_at || row.started_at
  return at ? timeFormat.format(new Date(at)) : '-'
}

export const isNoticeError = (error: string | undefined) => !!error && (error.startsWith('Ignored') || error.startsWith('Skipped'))

// ---- grouping and the virtual list ----

export type DisplayRow =
  | { kind: 'header'; key: string; label: string; count: number }
  | { kind: 'row'; key: string; row: TransferRow; running: boolean }

export const ROW_HEIGHT = 25
export const RUNNING_ROW_HEIGHT = 48
export const OVERSCAN = 8

export function groupLabel(row: TransferRow, sessions: readonly LabelledSession[]): string {
  return row.server_url || serverLabel(sessions, row.session_id)
}

// Header rows in the order of each server's first row, each followed by its rows in list order.
export function groupRows(
  rows: readonly TransferRow[],
  sessions: readonly LabelledSession[],
  isRunning: (row: TransferRow) => boolean,
): DisplayRow[] {
  const groups = new Map<string, TransferRow[]>()
  for (const row of rows) {
    const label = groupLabel(row, sessions)
    let list = groups.get(label)
    if (!list) groups.set(label, (list = []))
    list.push(row)
  }
  const out: DisplayRow[] = []
  for (const [label, list] of groups) {
    out.push({ kind: 'header', key: `h:${label}`, label, count: list.length })
    for (const row of list) out.push({ kind: 'row', key: row.transfer_id, row, running: isRunning(row) })
  }
  return out
}

export function heightOf(item: DisplayRow, tall: boolean): number {
  return item.kind === 'row' && item.running && tall ? RUNNING_ROW_HEIGHT : ROW_HEIGHT
}

// offsets[i] is the top of item i; offsets[n] the full height.
export function runningOffsets(items: readonly DisplayRow[], tall: boolean): Float64Array {
  const offsets = new Float64Array(items.length + 1)
  for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + heightOf(items[i], tall)
  return offsets
}

// The index of the item that covers `y` (the last item for y past the end).
export function indexAt(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1
  if (n <= 0) return 0
  let lo = 0
  let hi = n - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (offsets[mid] <= y) lo = mid
    else hi = mid - 1
  }
  return lo
}

export function visibleWindow(offsets: Float64Array, scrollTop: number, viewport: number) {
  const n = offsets.length - 1
  if (n <= 0) return { start: 0, end: 0, top: 0, bottom: 0 }
  const start = Math.max(0, indexAt(offsets, scrollTop) - OVERSCAN)
  const end = Math.min(n, indexAt(offsets, scrollTop + viewport) + 1 + OVERSCAN)
  return { start, end, top: offsets[start], bottom: offsets[n] - offsets[end] }
}

// ---- export ----

export function exportText(tab: string, rows: readonly TransferRow[], now: Date): string {
  const lines = [
    `Velmoxia Transfer Queue Export - Tab: ${tab} - Date: ${now.toISOString()}`,
    '-'.repeat(80),
    'Server | Direction | Local File | Remote File | Size | Priority | Status/Error',
  ]
  for (const row of rows) {
    lines.push(
      [
        row.server_url || 'sftp://remote',
        row.direction,
        row.local_path || '-',
        row.remote_path || '-',
        row.total_bytes || 0,
        row.priority || 'Normal',
        row.error || (row.is_complete ? 'Complete' : 'Queued'),
      ].join(' | '),
    )
  }
  return lines.join('\n')
}

// Rows from the anchor to the clicked row (both included), by their places in the tab's list.
export function rangeBetween(rows: readonly TransferRow[], anchorId: string, clickedId: string): string[] | null {
  const a = rows.findIndex((row) => row.transfer_id === anchorId)
  const b = rows.findIndex((row) => row.transfer_id === clickedId)
  if (a === -1 || b === -1) return null
  const [from, to] = a <= b ? [a, b] : [b, a]
  return rows.slice(from, to + 1).map((row) => row.transfer_id)
}
