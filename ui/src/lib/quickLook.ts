// What the preview window makes of a file name: its kind (which viewer shows it), the label of the
// header, the emblem, and the type given to bytes wrapped in memory.

// The entry the preview shows (a listing entry of either side; only these fields are used).
export interface PreviewFile {
  name: string
  path: string
  size?: number | null
}

export type PreviewKind = 'image' | 'svg' | 'markdown' | 'json' | 'audio' | 'video' | 'pdf' | 'code' | 'binary'

const KIND_EXTENSIONS: ReadonlyArray<readonly [PreviewKind, readonly string[]]> = [
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'avif']],
  ['svg', ['svg']],
  ['markdown', ['md', 'markdown', 'mdown', 'mkd']],
  ['json', ['json', 'geojson', 'jsonld', 'map']],
  ['audio', ['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a', 'wma']],
  ['video', ['mp4', 'webm', 'mov', 'mkv', 'ogv']],
  ['pdf', ['pdf']],
  [
    'code',
    [
      'ts', 'js', 'jsx', 'tsx', 'vue', 'rs', 'py', 'go', 'html', 'htm', 'css', 'scss', 'sass', 'less', 'yaml', 'yml',
      'toml', 'xml', 'sh', 'bash', 'zsh', 'ps1', 'bat', 'cmd', 'sql', 'c', 'cpp', 'cc', 'h', 'hpp', 'java', 'kt', 'php',
      'rb', 'lua', 'swift', 'dart', 'env', 'gitignore', 'dockerfile', 'makefile', 'lock', 'log', 'txt', 'csv', 'tsv',
      'conf', 'ini', 'diff', 'patch',
    ],
  ],
]

const CODE_NAMES = new Set(['dockerfile', 'makefile', 'license'])

const MIME_TYPES: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  svg: 'image/svg+xml',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  flac: 'audio/flac',
  aac: 'audio/aac',
  m4a: 'audio/mp4',
  mp4: 'video/mp4',
  webm: 'video/webm',
  pdf: 'application/pdf',
}

// The part after the last "." in lower case; empty for a name without one.
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function previewKind(name: string): PreviewKind {
  const ext = fileExtension(name)
  for (const [kind, extensions] of KIND_EXTENSIONS) {
    if (extensions.includes(ext)) return kind
  }
  if (name.startsWith('.') || CODE_NAMES.has(name.toLowerCase())) return 'code'
  return 'binary'
}

// The kinds whose content is read as bytes; everything else is read as text.
export function readsBytes(kind: PreviewKind): boolean {
  return kind === 'image' || kind === 'audio' || kind === 'video' || kind === 'pdf'
}

export function previewLabel(name: string): string {
  const ext = fileExtension(name).toUpperCase()
  switch (previewKind(name)) {
    case 'image':
      return `${ext} Image`
    case 'svg':
      return 'SVG Vector'
    case 'markdown':
      return 'Markdown'
    case 'json':
      return 'JSON Data'
    case 'audio':
      return `${ext} Audio`
    case 'video':
      return `${ext} Video`
    case 'pdf':
      return 'PDF Document'
    case 'code':
      return `${ext || 'Source'} File`
    default:
      return 'Binary File'
  }
}

export function previewMimeType(name: string): string {
  return MIME_TYPES[fileExtension(name)] ?? 'application/octet-stream'
}

export function previewEmblem(kind: PreviewKind): string {
  switch (kind) {
    case 'image':
    case 'svg':
      return '🖼️'
    case 'markdown':
      return '📝'
    case 'json':
      return '{ }'
    case 'audio':
      return '🎵'
    case 'video':
      return '🎬'
    default:
      return '📄'
  }
}

export const MIN_ZOOM = 0.25
export const MAX_ZOOM = 4
export const ZOOM_STEP = 0.25

export function stepZoom(zoom: number, direction: 1 | -1): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom + direction * ZOOM_STEP))
}
