// Path rules of the file browser: listing-cache keys, the parent folder of a local or remote path,
// the breadcrumb segments of a path, and whether an entry name is one plain path component.
// Paths that came from a listing are never rewritten here except where a rule says so.
import { distroIcon } from './fileIcons'

// Cache keys: "\" becomes "/", trailing "/" go, the empty result is "/".
export function cacheKeyPath(path: string | null | undefined): string {
  const key = (path ?? '').replace(/\\/g, '/').replace(/\/+$/, '')
  return key === '' ? '/' : key
}

const components = (path: string) => path.split('/').filter((part) => part !== '')

// The folder above a local path, or null when there is none (the root, a drive, a share).
export function localParentPath(path: string | null | undefined): string | null {
  const p = (path ?? '').replace(/\\/g, '/').replace(/\/+$/, '')
  if (p === '' || p === '/') return null
  if (p.startsWith('//')) {
    const parts = components(p)
    if (parts.length <= 2) return null
    return `//${parts.slice(0, -1).join('/')}`
  }
  if (/^[A-Za-z]:$/.test(p)) return null
  const at = p.lastIndexOf('/')
  if (at === -1) return null
  const parent = p.slice(0, at)
  if (/^[A-Za-z]:$/.test(parent)) return `${parent}/`
  return parent === '' ? '/' : parent
}

// The folder above a remote path, or null at the root.
export function remoteParentPath(path: string | null | undefined): string | null {
  const p = path ?? ''
  if (p === '' || p === '/') return null
  const at = p.lastIndexOf('/')
  if (at === -1) return '/'
  const parent = p.slice(0, at)
  return parent === '' ? '/' : parent
}

// A name a server or the disk gave that can safely be joined onto a folder: one component, not a
// step up or in place. A hostile server can send "", ".", "..", "a/b" or a NUL inside a name.
export function isPlainName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !name.includes('\0')
}

export interface BreadcrumbSegment {
  label: string
  path: string
  isLast: boolean
  icon?: string
}

export type PaneSide = 'local' | 'remote'

function trailing(list: Omit<BreadcrumbSegment, 'isLast'>[]): BreadcrumbSegment[] {
  return list.map((segment, index) => ({ ...segment, isLast: index === list.length - 1 }))
}

export function breadcrumbSegments(path: string | null | undefined, pane: PaneSide): BreadcrumbSegment[] {
  let p = (path || '/').replace(/\\/g, '/')
  if (pane === 'remote') p = p.replace(/\/{2,}/g, '/')
  if (p !== '/') p = p.replace(/\/+$/, '')
  if (p === '') p = '/'

  const parts = components(p)
  if (p.startsWith('//') && parts.length > 0) {
    const [first, second, ...rest] = parts
    const list: Omit<BreadcrumbSegment, 'isLast'>[] = []
    let base: string
    if (/wsl/i.test(first)) {
      if (second === undefined) return [{ label: 'WSL', path: `//${first}`, isLast: true, icon: 'wsl' }]
      base = `//${first}/${second}`
      list.push({ label: second, path: base, icon: distroIcon(second) })
    } else {
      base = second === undefined ? `//${first}` : `//${first}/${second}`
      list.push({ label: base, path: base, icon: 'server' })
    }
    for (const part of rest) {
      base = `${base}/${part}`
      list.push({ label: part, path: base })
    }
    return trailing(list)
  }

  const drive = /^([A-Za-z]):/.exec(p)
  if (drive) {
    const letter = `${drive[1].toUpperCase()}:`
    const rest = components(p.slice(2))
    const list: Omit<BreadcrumbSegment, 'isLast'>[] = [{ label: rest.length === 0 ? `${letter}/` : letter, path: `${letter}/` }]
    let base = letter
    for (const part of rest) {
      base = `${base}/${part}`
      list.push({ label: part, path: base })
    }
    return trailing(list)
  }

  if (p.startsWith('/')) {
    const list: Omit<BreadcrumbSegment, 'isLast'>[] = [{ label: '/', path: '/' }]
    let base = ''
    for (const part of parts) {
      base = `${base}/${part}`
      list.push({ label: part, path: base })
    }
    return trailing(list)
  }

  if (parts.length === 0) return [{ label: p || '/', path: p || '/', isLast: true }]
  return trailing(parts.map((part, index) => ({ label: part, path: parts.slice(0, index + 1).join('/') })))
}

// Whether a " / " goes before the segment at `index`: never before the first, nor before the
// second when the first is the root.
export function separatorBefore(segments: readonly BreadcrumbSegment[], index: number): boolean {
  if (index === 0) return false
  return !(index === 1 && segments[0].label === '/')
}
