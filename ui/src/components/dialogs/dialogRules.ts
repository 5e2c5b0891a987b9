// Rules of the file-operation dialogs that are worth a table of cases.

// The entry of a folder that a new name would collide with: the first whose name equals the trimmed
// text, or, on the local disk, equals it ignoring case. An entry named ".." never counts.
export interface NamedEntry {
  name: string
  is_dir: boolean
  size?: number
  modified?: number
}

export function findNameConflict<T extends NamedEntry>(items: readonly T[], text: string, target: 'local' | 'remote'): T | null {
  const name = text.trim()
  if (!name) return null
  const lower = name.toLowerCase()
  return items.find((item) => item.name !== '..' && (item.name === name || (target === 'local' && item.name.toLowerCase() === lower))) ?? null
}

export type ChecksumVerdict = 'md5' | 'sha256' | 'mismatch' | null

// What a pasted checksum says: trimmed and lower-cased, compared with both lower-cased digests.
export function checksumVerdict(expected: string, md5: string | null, sha256: string | null): ChecksumVerdict {
  const text = expected.trim().toLowerCase()
  if (!text) return null
  if (md5 && text === md5.toLowerCase()) return 'md5'
  if (sha256 && text === sha256.toLowerCase()) return 'sha256'
  return 'mismatch'
}

// The permission dialog's numeric text read as three octal digits ("640" or "0640"), or null.
export function parsePermissionText(text: string): number | null {
  let t = text.trim()
  if (t.startsWith('0')) t = t.slice(1)
  if (!/^[0-7]{3}$/.test(t)) return null
  return parseInt(t, 8)
}

// The mode a permission dialog opens with: the low nine bits, or 755 / 644 when the entry has none.
export function startMode(permissions: number | null | undefined, isDir: boolean): number {
  if (permissions) return permissions & 0o777
  return isDir ? 0o755 : 0o644
}
