// The page's rule for matching a file against the transfer ignore list. A pattern matches a name (or
// a segment of a relative path) exactly, "*x" matches what ends with x, "x*" what begins with x; there
// is no other wildcard. Everything is compared in lower case.

export const defaultTransferIgnorePatterns: readonly string[] = [
  '.git',
  'node_modules',
  '.vscode',
  '.idea',
  '.cache',
  '.turbo',
  '__pycache__',
  '.DS_Store',
  'Thumbs.db',
  '*.swp',
  '*.tmp',
  '*.log',
]

// The first pattern, in its stored spelling, that matches the item; null when none does.
export function matchIgnorePattern(patterns: readonly string[], name: string, relativePath?: string | null): string | null {
  if (patterns.length === 0) return null
  const item = name.trim().toLowerCase()
  let path: string | null = null
  if (relativePath) {
    const slashed = relativePath.replace(/\\/g, '/')
    // Absolute and drive-letter paths never take part.
    if (!slashed.includes(':') && !slashed.startsWith('/')) path = slashed.toLowerCase()
  }
  const segments = path ? path.split('/').filter((part) => part !== '') : []

  for (const stored of patterns) {
    const pattern = stored.trim().replace(/^\/+/, '').toLowerCase()
    if (!pattern) continue
    if (item === pattern || segments.includes(pattern)) return stored
    if (pattern.startsWith('*')) {
      const tail = pattern.slice(1)
      if (item.endsWith(tail) || (path !== null && path.endsWith(tail))) return stored
    } else if (pattern.endsWith('*')) {
      const head = pattern.slice(0, -1)
      if (item.startsWith(head) || (path !== null && path.startsWith(head))) return stored
    }
  }
  return null
}
