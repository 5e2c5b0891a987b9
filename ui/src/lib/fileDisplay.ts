// How the file views show sizes, dates, types, owners and permission bits of a directory entry, and
// which part of a name a filter text matches. Pure functions shared by the panes, menus and dialogs.

// What these helpers read of a local or remote entry.
export interface DisplayEntry {
  name: string
  is_dir: boolean
  is_symlink: boolean
  owner?: string | null
  group?: string | null
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

// 1536 -> "1.5 KB", 1024 -> "1 KB", 1000 -> "1000 B". Sizes beyond the last unit stay in TB.
export function formatFileSize(size: number | null | undefined): string {
  if (!size || !Number.isFinite(size) || size <= 0) return '0 B'
  const index = Math.min(Math.floor(Math.log(size) / Math.log(1024)), SIZE_UNITS.length - 1)
  const value = Math.round((size / 1024 ** index) * 10) / 10
  return `${value} ${SIZE_UNITS[Math.max(index, 0)]}`
}

const dateFormat = new Intl.DateTimeFormat(undefined, {
  month: 'short',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
})

export function formatFileDate(seconds: number | null | undefined): string {
  if (!seconds) return '-'
  return dateFormat.format(new Date(seconds * 1000))
}

const EXTENSION_LABELS: Record<string, string> = {
  txt: 'Text Document',
  md: 'Markdown',
  json: 'JSON',
  js: 'JavaScript',
  ts: 'TypeScript',
  vue: 'Vue Component',
  html: 'HTML Document',
  css: 'CSS Stylesheet',
  png: 'PNG Image',
  jpg: 'JPEG Image',
  jpeg: 'JPEG Image',
  go: 'Go Source',
  c: 'C Source',
  svg: 'SVG Vector Image',
  pdf: 'PDF Document',
  zip: 'ZIP Archive',
  tar: 'TAR Archive',
  gz: 'GZ Archive',
  sh: 'Shell Script',
  bash: 'Bash Script',
  ps1: 'PowerShell Script',
  py: 'Python Script',
  rs: 'Rust Source',
  java: 'Java Source',
  cpp: 'C++ Source',
}

export function fileTypeLabel(entry: DisplayEntry): string {
  if (entry.is_dir) return 'Folder'
  if (entry.is_symlink) return 'Symlink'
  const name = entry.name
  const lower = name.toLowerCase()
  if (lower === 'dockerfile') return 'Dockerfile'
  if (lower === 'makefile') return 'Makefile'
  if (lower === 'license' || lower === 'licence') return 'License'
  if (lower === 'readme' || lower.startsWith('readme.')) return 'Readme'
  if (lower.endsWith('.tar.gz')) return 'TAR.GZ Archive'
  if (lower.endsWith('.tar.bz2')) return 'TAR.BZ2 Archive'
  if (name.indexOf('.', 1) === -1) return name.startsWith('.') ? `${name.slice(1).toUpperCase()} File` : 'File'
  const extension = lower.slice(lower.lastIndexOf('.') + 1)
  return EXTENSION_LABELS[extension] ?? `${extension.toUpperCase()} File`
}

export function formatOwnerGroup(entry: Pick<DisplayEntry, 'owner' | 'group'>): string {
  const { owner, group } = entry
  if (owner && group) return `${owner} / ${group}`
  return owner || group || '-'
}

const SETUID = 0o4000
const SETGID = 0o2000
const STICKY = 0o1000

export function formatPermissionString(mode: number | null | undefined, isDir: boolean, isLink: boolean): string {
  if (!mode) return isDir ? 'drwxr-xr-x' : isLink ? 'lrwxrwxrwx' : '-rw-r--r--'
  const bit = (mask: number, letter: string) => (mode & mask ? letter : '-')
  const exec = (execMask: number, special: number, set: string, unset: string) => {
    if (mode & special) return mode & execMask ? set : unset
    return bit(execMask, 'x')
  }
  return [
    isDir ? 'd' : isLink ? 'l' : '-',
    bit(0o400, 'r'),
    bit(0o200, 'w'),
    exec(0o100, SETUID, 's', 'S'),
    bit(0o040, 'r'),
    bit(0o020, 'w'),
    exec(0o010, SETGID, 's', 'S'),
    bit(0o004, 'r'),
    bit(0o002, 'w'),
    exec(0o001, STICKY, 't', 'T'),
  ].join('')
}

export function formatPermissionOctal(mode: number | null | undefined, isDir: boolean): string {
  const bits = mode ? mode & 0o777 : isDir ? 0o755 : 0o644
  return `0${bits.toString(8)}`
}

export interface FilterMatch {
  before: string
  match: string
  after: string
}

export function splitFilterMatch(name: string, filter: string | null | undefined): FilterMatch | null {
  const needle = (filter ?? '').trim().toLowerCase()
  if (!needle) return null
  const lower = name.toLowerCase()
  if (lower.length === name.length) {
    const at = lower.indexOf(needle)
    if (at === -1) return null
    return { before: name.slice(0, at), match: name.slice(at, at + needle.length), after: name.slice(at + needle.length) }
  }
  // Some letters change length in lower case ("İ"): find the stretch of the name itself.
  for (let start = 0; start < name.length; start++) {
    for (let end = start + 1; end <= name.length; end++) {
      const piece = name.slice(start, end).toLowerCase()
      if (piece === needle) return { before: name.slice(0, start), match: name.slice(start, end), after: name.slice(end) }
      if (!needle.startsWith(piece)) break
    }
  }
  return null
}

const ARCHIVE_SUFFIX = /\.(zip|tar|gz|tgz|tar\.gz|tar\.bz2|tbz2|bz2|tar\.xz|txz|xz|7z)$/i

export function isArchiveName(name: string): boolean {
  return ARCHIVE_SUFFIX.test(name)
}

// The names under which the remote pane and its dialogs know these helpers.
export {
  fileTypeLabel as getFileTypeLabel,
  formatPermissionString as formatPermissionsText,
  formatPermissionOctal as formatPermissionsOctal,
  splitFilterMatch as findTextMatch,
}
