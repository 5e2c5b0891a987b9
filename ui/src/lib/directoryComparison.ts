// Directory comparison: the local folder against the active session's folder, entry by entry, from
// the two listings the panes already hold. Names match exactly (case-sensitive); "." and ".." are
// left out; hidden entries count whether they are shown or not.
import type { CSSProperties } from 'vue'
import { formatFileSize } from './fileDisplay'

export type CompareCriteria = 'size_and_time' | 'size_only'
export type CompareStatus = 'local_only' | 'remote_only' | 'identical' | 'size_different' | 'local_newer' | 'remote_newer'

// Two modification times this close (seconds) count as equal: file systems and servers round them.
export const TIME_TOLERANCE_SECONDS = 2

export interface CompareEntry {
  name: string
  is_dir: boolean
  size: number
  modified?: number | null
}

export interface CompareInfo {
  status: CompareStatus
  counterpartSize?: number
  counterpartModified?: number
}

export interface CompareStats {
  identical: number
  localOnly: number
  remoteOnly: number
  sizeDifferent: number
  localNewer: number
  remoteNewer: number
  totalDiffs: number
}

export interface ComparisonResult {
  localMap: Map<string, CompareInfo>
  remoteMap: Map<string, CompareInfo>
  stats: CompareStats
}

const ignored = (name: string) => name === '.' || name === '..'

function statusOf(local: CompareEntry, remote: CompareEntry, criteria: CompareCriteria): CompareStatus {
  if (local.is_dir && remote.is_dir) return 'identical'
  if (local.is_dir !== remote.is_dir) return 'size_different'
  if (local.size !== remote.size) return 'size_different'
  if (criteria === 'size_only') return 'identical'
  const d = (local.modified ?? 0) - (remote.modified ?? 0)
  if (d > TIME_TOLERANCE_SECONDS) return 'local_newer'
  if (d < -TIME_TOLERANCE_SECONDS) return 'remote_newer'
  return 'identical'
}

export function compareDirectories(
  localFiles: readonly CompareEntry[],
  remoteFiles: readonly CompareEntry[],
  criteria: CompareCriteria,
): ComparisonResult {
  const remoteByName = new Map<string, CompareEntry>()
  for (const entry of remoteFiles) if (!ignored(entry.name)) remoteByName.set(entry.name, entry)
  const localByName = new Map<string, CompareEntry>()
  for (const entry of localFiles) if (!ignored(entry.name)) localByName.set(entry.name, entry)

  const stats: CompareStats = { identical: 0, localOnly: 0, remoteOnly: 0, sizeDifferent: 0, localNewer: 0, remoteNewer: 0, totalDiffs: 0 }
  const localMap = new Map<string, CompareInfo>()
  const remoteMap = new Map<string, CompareInfo>()
  const count: Record<CompareStatus, keyof CompareStats> = {
    identical: 'identical',
    local_only: 'localOnly',
    remote_only: 'remoteOnly',
    size_different: 'sizeDifferent',
    local_newer: 'localNewer',
    remote_newer: 'remoteNewer',
  }

  for (const [name, local] of localByName) {
    const remote = remoteByName.get(name)
    const info: CompareInfo = remote
      ? { status: statusOf(local, remote, criteria), counterpartSize: remote.size, counterpartModified: remote.modified ?? 0 }
      : { status: 'local_only' }
    localMap.set(name, info)
    stats[count[info.status]]++
  }
  for (const name of remoteByName.keys()) {
    const local = localByName.get(name)
    if (!local) {
      remoteMap.set(name, { status: 'remote_only' })
      stats.remoteOnly++
    } else {
      remoteMap.set(name, { status: localMap.get(name)!.status, counterpartSize: local.size, counterpartModified: local.modified ?? 0 })
    }
  }
  stats.totalDiffs = stats.localOnly + stats.remoteOnly + stats.sizeDifferent + stats.localNewer + stats.remoteNewer
  return { localMap, remoteMap, stats }
}

const UPLOAD_STATUSES: ReadonlySet<CompareStatus> = new Set(['local_only', 'local_newer', 'size_different'])
const DOWNLOAD_STATUSES: ReadonlySet<CompareStatus> = new Set(['remote_only', 'remote_newer', 'size_different'])

// The local entries a "Sync to Remote" uploads, in listing order.
export function entriesToUpload<T extends CompareEntry>(localFiles: readonly T[], result: ComparisonResult): T[] {
  return localFiles.filter((e) => !ignored(e.name) && UPLOAD_STATUSES.has(result.localMap.get(e.name)?.status as CompareStatus))
}

// The remote entries a "Sync to Local" downloads, in listing order.
export function entriesToDownload<T extends CompareEntry>(remoteFiles: readonly T[], result: ComparisonResult): T[] {
  return remoteFiles.filter((e) => !ignored(e.name) && DOWNLOAD_STATUSES.has(result.remoteMap.get(e.name)?.status as CompareStatus))
}

export type CompareSide = 'local' | 'remote'

const TINT: Record<string, [string, string]> = {
  added: ['rgba(16, 185, 129, 0.08)', '#10b981'],
  remoteAdded: ['rgba(59, 130, 246, 0.08)', '#3b82f6'],
  newer: ['rgba(245, 158, 11, 0.08)', '#f59e0b'],
  older: ['rgba(100, 116, 139, 0.05)', '#64748b'],
  different: ['rgba(239, 68, 68, 0.08)', '#ef4444'],
}

const tint = (key: string): CSSProperties => ({ backgroundColor: TINT[key][0], borderLeftColor: TINT[key][1] })

// The row style of an entry of one side while comparing; null for none.
export function compareRowStyle(side: CompareSide, info: CompareInfo | undefined, stats: CompareStats): CSSProperties | null {
  if (!info) return null
  switch (info.status) {
    case 'local_only':
      return side === 'local' ? tint('added') : null
    case 'remote_only':
      return side === 'remote' ? tint('remoteAdded') : null
    case 'local_newer':
      return tint(side === 'local' ? 'newer' : 'older')
    case 'remote_newer':
      return tint(side === 'local' ? 'older' : 'newer')
    case 'size_different':
      return tint('different')
    case 'identical':
      return stats.totalDiffs > 0 ? { opacity: 0.6 } : null
  }
}

export interface CompareBadge {
  text: string
  title: string
  status: CompareStatus
}

// The badge of a row: `fileSize` is the row's own size.
export function compareBadge(side: CompareSide, info: CompareInfo | undefined, fileSize: number): CompareBadge | null {
  if (!info) return null
  const make = (text: string, title: string): CompareBadge => ({ text, title, status: info.status })
  switch (info.status) {
    case 'local_only':
      return side === 'local' ? make('+ Local Only', 'Only exists on local') : null
    case 'remote_only':
      return side === 'remote' ? make('+ Remote Only', 'Only exists on remote') : null
    case 'local_newer':
      return make(side === 'local' ? '▲ Newer' : '▼ Older', 'Local file is newer than remote')
    case 'remote_newer':
      return make(side === 'local' ? '▼ Older' : '▲ Newer', 'Remote file is newer than local')
    case 'size_different': {
      const own = formatFileSize(fileSize)
      const other = formatFileSize(info.counterpartSize ?? 0)
      return make(
        '≠ Size Diff',
        side === 'local' ? `File size differs: Local is ${own}, Remote is ${other}` : `File size differs: Remote is ${own}, Local is ${other}`,
      )
    }
    case 'identical':
      return null
  }
}
