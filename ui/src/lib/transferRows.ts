// The records of the transfer lists and the rules that name and place them: transfer specs and rows,
// their builders, transfer ids, server labels, where a selected item lands, and the check that a
// destination made from a scanned name stays inside the chosen folder.
import { isPlainName } from './browserPaths'

export type TransferDirection = 'download' | 'upload'
export type TransferStatus = 'queued' | 'transferring' | 'completed' | 'failed'
export type TransferPriority = 'Highest' | 'High' | 'Normal' | 'Low' | 'Lowest'
export const PRIORITIES: readonly TransferPriority[] = ['Highest', 'High', 'Normal', 'Low', 'Lowest']

// What one file transfer needs. For a server-to-server copy `localPath` is the source path on the
// source server, `remotePath` the destination path and `sessionId` the destination session.
export interface TransferSpec {
  id: string
  name: string
  direction: TransferDirection
  size: number
  localPath: string
  remotePath: string
  sessionId: string
  serverUrl: string
  srcSessionId?: string
}

// The payload of "sftp:progress:<transferId>".
export interface TransferProgress {
  transfer_id: string
  file_name: string
  direction: string
  bytes_transferred: number
  total_bytes: number
  speed_bytes_per_sec: number
  is_complete: boolean
  error: string | null
}

export interface TransferRow {
  transfer_id: string
  file_name: string
  direction: TransferDirection
  bytes_transferred: number
  total_bytes: number
  speed_bytes_per_sec: number
  is_complete: boolean
  local_path: string
  remote_path: string
  session_id: string
  server_url: string
  src_session_id?: string
  priority: TransferPriority
  started_at: number
  status: TransferStatus
  completed_at?: number
  error?: string
  is_dir?: boolean
}

export const SKIPPED_TEXT = 'Skipped (file exists)'
export const CANCELLED_TEXT = 'Cancelled by user'

export function buildQueuedRow(spec: TransferSpec, now: number): TransferRow {
  const row: TransferRow = {
    transfer_id: spec.id,
    file_name: spec.name,
    direction: spec.direction,
    bytes_transferred: 0,
    total_bytes: spec.size,
    speed_bytes_per_sec: 0,
    is_complete: false,
    local_path: spec.localPath,
    remote_path: spec.remotePath,
    session_id: spec.sessionId,
    server_url: spec.serverUrl,
    priority: 'Normal',
    started_at: now,
    status: 'queued',
  }
  if (spec.srcSessionId !== undefined) row.src_session_id = spec.srcSessionId
  return row
}

export function buildSkippedRow(spec: TransferSpec, now: number): TransferRow {
  return {
    ...buildQueuedRow(spec, now),
    bytes_transferred: spec.size,
    is_complete: true,
    error: SKIPPED_TEXT,
    completed_at: now,
    status: 'failed',
  }
}

export function buildIgnoredRow(spec: TransferSpec, pattern: string, isDir: boolean, now: number): TransferRow {
  return {
    ...buildQueuedRow(spec, now),
    is_complete: true,
    is_dir: isDir,
    error: `Ignored (filter rule: ${pattern})`,
    completed_at: now,
    status: 'failed',
  }
}

// A failed row that never ran: a refused destination, a failed folder scan.
export function buildFailedRow(spec: TransferSpec, error: string, now: number, isDir = false): TransferRow {
  const row: TransferRow = { ...buildQueuedRow(spec, now), is_complete: true, error, completed_at: now, status: 'failed' }
  if (isDir) row.is_dir = true
  return row
}

// Ids: prefix, page time in ms, up to five random base-36 characters, and a counter of this maker.
export function createTransferIdMaker(now: () => number = Date.now) {
  let counter = 0
  return (prefix: string) => `${prefix}-${now()}-${Math.random().toString(36).slice(2, 7)}-${counter++}`
}

export interface LabelledSession {
  sessionId: string
  host: string
  port?: number | null
  username: string
  protocol?: string
}

export function serverLabel(sessions: readonly LabelledSession[] | null | undefined, sessionId: string | null | undefined): string {
  const fallback = 'sftp://remote'
  if (!sessionId) return fallback
  try {
    const session = sessions?.find((candidate) => candidate.sessionId === sessionId)
    if (!session) return fallback
    const port = session.port === undefined || session.port === null || session.port === 22 || session.port === 21 ? '' : `:${session.port}`
    return `${session.protocol || 'sftp'}://${session.username}@${session.host}${port}`
  } catch {
    return fallback
  }
}

// Where a selected item named `name` lands.
export function downloadDestination(folder: string, name: string): string {
  return `${folder.replace(/\\/g, '/').replace(/\/+$/, '')}/${name}`
}

export function uploadDestination(folder: string, name: string): string {
  const base = folder.replace(/\/+$/, '')
  if (base !== '') return `${base}/${name}`
  return folder.startsWith('/') ? `/${name}` : name
}

export function remoteToRemoteDestination(folder: string, name: string): string {
  const base = folder.replace(/\\/g, '/').replace(/\/+$/, '')
  return base === '' ? `/${name}` : `${base}/${name}`
}

// The folder of a path: up to its last "/" (or "\" where `anySeparator`); null without one.
export function folderOf(path: string | null | undefined, anySeparator = false): string | null {
  if (!path) return null
  const at = anySeparator ? Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) : path.lastIndexOf('/')
  return at === -1 ? null : path.slice(0, at)
}

// Null when `destination` is `folder` (as the scans write it, trailing "/" removed) followed by
// plain path components only; otherwise the reason it is refused. A scan joins names that a server
// or the disk gave onto the folder; a name such as "..", "a/../../b" or one holding a NUL must never
// carry a transfer outside it. `backslashIsSeparator` is for local folders typed with "\".
export function destinationOutside(folder: string, destination: string, backslashIsSeparator = false): string | null {
  const refused = `Refused destination '${destination}': it is not inside '${folder}'`
  let base = backslashIsSeparator ? folder.replace(/\\/g, '/') : folder
  base = base.replace(/\/+$/, '')
  let rest: string
  if (base === '') {
    if (folder !== '' && folder.replace(/\\/g, '/').startsWith('/')) {
      if (!destination.startsWith('/')) return refused
      rest = destination.slice(1)
    } else {
      rest = destination
    }
  } else {
    if (!destination.startsWith(`${base}/`)) return refused
    rest = destination.slice(base.length + 1)
  }
  if (rest === '') return refused
  return rest.split('/').every(isPlainName) ? null : refused
}

export function isRunningRow(row: TransferRow): boolean {
  return !row.is_complete && (row.status === 'transferring' || row.speed_bytes_per_sec > 0 || row.bytes_transferred > 0)
}
