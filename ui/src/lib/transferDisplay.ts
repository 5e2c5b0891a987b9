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

// The grouped display of a tab's list without an object per row: `rows` holds the list's rows in
// display order (the list itself when all rows share one server) and `headers` the groups, each with
// the display index of its header row. Display index d is a header or the row rows[d - g - 1], where g
// is the index of the last group whose header is at or before d.
export interface Grouping {
  rows: readonly TransferRow[]
  headers: ReadonlyArray<{ index: number; label: string; count: number }>
  length: number
}

// Header rows in the order of each server's first row, each followed by its rows in list order.
export function groupList(rows: readonly TransferRow[], sessions: readonly LabelledSession[]): Grouping {
  if (rows.length === 0) return { rows, headers: [], length: 0 }
  const groups = new Map<string, TransferRow[] | null>()
  const first = groupLabel(rows[0], sessions)
  let single = true
  for (let i = 0; i < rows.length; i++) {
    const label = i === 0 ? first : groupLabel(rows[i], sessions)
    if (single && label === first) continue
    if (single) {
      // A second server: from here on rows are gathered per group.
      single = false
      groups.set(first, rows.slice(0, i))
    }
    let list = groups.get(label)
    if (!list) groups.set(label, (list = []))
    list.push(rows[i])
  }
  if (single) return { rows, headers: [{ index: 0, label: first, count: rows.length }], length: rows.length + 1 }
  const ordered: TransferRow[] = []
  const headers: Array<{ index: number; label: string; count: number }> = []
  for (const [label, list] of groups) {
    headers.push({ index: ordered.length + headers.length, label, count: list!.length })
    for (const row of list!) ordered.push(row)
  }
  return { rows: ordered, headers, length: ordered.length + headers.length }
}

// The display row at index d of a grouping.
export function displayRowAt(grouping: Grouping, d: number, isRunning: (row: TransferRow) => boolean): DisplayRow {
  const headers = grouping.headers
  let lo = 0
  let hi = headers.length - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (headers[mid].index <= d) lo = mid
    else hi = mid - 1
  }
  const header = headers[lo]
  if (header.index === d) return { kind: 'header', key: `h:${header.label}`, label: header.label, count: header.count }
  const row = grouping.rows[d - lo - 1]
  return { kind: 'row', key: row.transfer_id, row, running: isRunning(row) }
}

export function groupRows(
  rows: readonly TransferRow[],
  sessions: readonly LabelledSession[],
  isRunning: (row: TransferRow) => boolean,
): DisplayRow[] {
  const grouping = groupList(rows, sessions)
  return Array.from({ length: grouping.length }, (_, d) => displayRowAt(grouping, d, isRunning))
}

// The display indices of the running rows (drawn tall in the active tab), in ascending order.
export function tallIndices(grouping: Grouping, isRunning: (row: TransferRow) => boolean): number[] {
  const out: number[] = []
  const headers = grouping.headers
  const rows = grouping.rows
  let g = 0
  for (let i = 0; i < rows.length; i++) {
    if (!isRunning(rows[i])) continue
    while (g + 1 < headers.length && headers[g + 1].index <= i + g + 1) g++
    out.push(i + g + 1)
  }
  return out
}

// Heights of a display of `count` rows where the rows at the (ascending) indices `tall` are running
// rows: tops by arithmetic, with no array of offsets over all rows.
export interface Heights {
  count: number
  tall: readonly number[]
}

const tallBefore = (tall: readonly number[], d: number) => {
  let lo = 0
  let hi = tall.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (tall[mid] < d) lo = mid + 1
    else hi = mid
  }
  return lo
}

// The top of display row d (d = count gives the full height).
export function topOf(heights: Heights, d: number): number {
  return d * ROW_HEIGHT + tallBefore(heights.tall, d) * (RUNNING_ROW_HEIGHT - ROW_HEIGHT)
}

// The index of the row that covers `y` (the last row for y past the end).
export function indexAt(heights: Heights, y: number): number {
  const n = heights.count
  if (n <= 0) return 0
  let lo = 0
  let hi = n - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (topOf(heights, mid) <= y) lo = mid
    else hi = mid - 1
  }
  return lo
}

export function visibleWindow(heights: Heights, scrollTop: number, viewport: number) {
  const n = heights.count
  if (n <= 0) return { start: 0, end: 0, top: 0, bottom: 0 }
  const start = Math.max(0, indexAt(heights, scrollTop) - OVERSCAN)
  const end = Math.min(n, indexAt(heights, scrollTop + viewport) + 1 + OVERSCAN)
  return { start, end, top: topOf(heights, start), bottom: topOf(heights, n) - topOf(heights, end) }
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
