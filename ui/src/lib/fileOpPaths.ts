// Path and name rules of the browser's file operations: joining a folder and a name, the folder a
// clipboard's entries came from, the sibling path of a rename, the folder an archive is unpacked
// into, the path of a new link, archive suffixes, the part of a name a rename selects, the proposed
// archive name, and the title of a deletion. Paths from a listing are never trimmed or rewritten
// except where a rule below says so.

// The folder followed by the name, with exactly the "/" the folder lacks.
export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`
}

// "\" made "/" and trailing "/" removed: the form in which cut sources and failed rows are compared.
export function normalisedPath(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '')
}

// Whether `path` is `root` or lies below it (both normalised).
export function isSameOrBelow(path: string, root: string): boolean {
  const p = normalisedPath(path)
  const r = normalisedPath(root)
  if (r === '') return p === '' || p.startsWith('/')
  return p === r || p.startsWith(`${r}/`)
}

// The folder of the first entry's path ("\" made "/", cut before its last "/", "/" when that leaves
// nothing); a path without "/" gives `fallback` (the pane's current folder).
export function clipboardSourceDir(firstPath: string | undefined, fallback: string): string {
  if (firstPath === undefined) return fallback
  const p = firstPath.replace(/\\/g, '/')
  const at = p.lastIndexOf('/')
  if (at === -1) return fallback
  const head = p.slice(0, at)
  return head === '' ? '/' : head
}

// The path a rename asks for: the old path's folder, with its own separator, and the new name.
export function siblingPath(oldPath: string, newName: string): string {
  const at = Math.max(oldPath.lastIndexOf('/'), oldPath.lastIndexOf('\\'))
  if (at === -1) return newName
  const separator = oldPath[at]
  const head = oldPath.slice(0, at)
  if (head === '' && separator === '/') return `/${newName}`
  if (separator === '\\' && /^[A-Za-z]:$/.test(head)) return `${head}\\${newName}`
  return `${head}${separator}${newName}`
}

// The folder an archive is unpacked into. Remote: base + "/" + folder without a doubled "/". Local:
// the base's own separator ("/" when it holds "/" and no "\", else "\").
export function extractTarget(base: string, folder: string, remote: boolean): string {
  if (remote) return base.endsWith('/') ? `${base}${folder}` : `${base}/${folder}`
  const separator = base.includes('/') && !base.includes('\\') ? '/' : '\\'
  return base.endsWith(separator) ? `${base}${folder}` : `${base}${separator}${folder}`
}

// A new link's path: the folder (backslashes made "/", trailing "/" cut) + "/" + the link's name.
export function symlinkPath(base: string, linkName: string): string {
  return `${base.replace(/\\/g, '/').replace(/\/+$/, '')}/${linkName}`
}

// Archive suffixes the dialogs know, longest first so ".tar.gz" wins over ".gz"-less matches.
export const ARCHIVE_SUFFIXES = ['.tar.gz', '.tar.bz2', '.tar.xz', '.tbz2', '.tgz', '.txz', '.zip', '.tar', '.7z'] as const

// The name without one known archive suffix (any case).
export function stripArchiveSuffix(name: string): string {
  const lower = name.toLowerCase()
  const suffix = ARCHIVE_SUFFIXES.find((s) => lower.endsWith(s))
  return suffix ? name.slice(0, name.length - suffix.length) : name
}

// The trimmed name with its archive suffix replaced by `suffix`.
export function withArchiveSuffix(name: string, suffix: string): string {
  return stripArchiveSuffix(name.trim()) + suffix
}

// The archive name proposed for a selection: "<name>.tar.gz" for one entry, else
// "archive-<YYYY-MM-DD>.tar.gz" with today's UTC date.
export function proposedArchiveName(names: readonly string[], now: Date = new Date()): string {
  if (names.length === 1) return `${names[0]}.tar.gz`
  return `archive-${now.toISOString().slice(0, 10)}.tar.gz`
}

// The [start, end) range a rename selects: the stem of a file with an extension, else everything
// (folders, names without a dot, dot-files without a further dot).
export function renameSelection(name: string, isDir: boolean): [number, number] {
  const dot = name.lastIndexOf('.')
  if (isDir || dot <= 0) return [0, name.length]
  return [0, dot]
}

// The title of a running deletion: the name for one item, else "<n> items (<first>, ...)".
export function deletionTitle(names: readonly (string | undefined)[]): string {
  if (names.length === 1) return names[0] || 'item'
  return `${names.length} items (${names[0] || 'item'}, ...)`
}

// "<n> item" or "<n> items".
export const itemsText = (n: number) => `${n} ${n === 1 ? 'item' : 'items'}`
