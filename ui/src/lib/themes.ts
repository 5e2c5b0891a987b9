// Colour themes: the record, light-or-dark, the CSS custom properties a theme sets on the page's
// root element, and the pure parts of importing and exporting a theme as JSON. The `theme` store
// holds the list and the choice; this module holds no state.

export const UI_KEYS = [
  'bgApp',
  'bgHeader',
  'bgCard',
  'bgPane',
  'bgHover',
  'border',
  'borderActive',
  'textMain',
  'textMuted',
  'accent',
  'accentHover',
  'accentSecondary',
] as const

export const TERMINAL_KEYS = [
  'background',
  'foreground',
  'cursor',
  'cursorAccent',
  'selectionBackground',
  'selectionForeground',
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const

export type ThemeUiPalette = Record<(typeof UI_KEYS)[number], string>
export type ThemeTerminalPalette = Record<(typeof TERMINAL_KEYS)[number], string>

export interface ThemeRecord {
  id: string
  name: string
  description: string
  author: string
  isLight?: boolean
  isCustom?: boolean
  ui: ThemeUiPalette
  terminal: ThemeTerminalPalette
}

export interface ThemeImportResult {
  success: boolean
  message: string
  themeId?: string
}

export interface ThemeExportResult {
  success: boolean
  message: string
  path?: string
}

// Light when the theme says so; otherwise when its app background ("#rrggbb") has a luma of 128 or
// more. Any other form of colour counts as dark.
export function isLightTheme(theme: ThemeRecord | null | undefined): boolean {
  if (!theme) return false
  if (typeof theme.isLight === 'boolean') return theme.isLight
  const bg = String(theme.ui?.bgApp ?? '').replace('#', '')
  if (bg.length !== 6 || !/^[0-9a-fA-F]{6}$/.test(bg)) return false
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(bg.slice(at, at + 2), 16))
  return (299 * r + 587 * g + 114 * b) / 1000 >= 128
}

// The eighteen custom properties of a theme, in the order they are set.
export function themeCssProperties(theme: ThemeRecord): Array<[string, string | undefined]> {
  const light = isLightTheme(theme)
  const ui: Partial<ThemeUiPalette> = theme.ui ?? {}
  const term: Partial<ThemeTerminalPalette> = theme.terminal ?? {}
  return [
    ['--color-bg-app', ui.bgApp],
    ['--color-bg-header', ui.bgHeader],
    ['--color-bg-card', ui.bgCard],
    ['--color-bg-pane', ui.bgPane],
    ['--color-bg-hover', ui.bgHover],
    ['--color-border', ui.border],
    ['--color-border-active', ui.borderActive],
    ['--color-text-main', ui.textMain],
    ['--color-text-muted', ui.textMuted],
    ['--color-accent', ui.accent],
    ['--color-accent-hover', ui.accentHover],
    ['--color-accent-secondary', ui.accentSecondary],
    ['--color-terminal-bg', term.background],
    ['--color-terminal-fg', term.foreground],
    ['--color-danger', term.red || (light ? '#d20f39' : '#f38ba8')],
    ['--color-success', term.green || (light ? '#40a02b' : '#a6e3a1')],
    ['--color-warning', term.yellow || (light ? '#df8e1d' : '#f9e2af')],
    ['--color-info', term.blue || ui.accent || (light ? '#1e66f5' : '#89b4fa')],
  ]
}

// Marks the root element dark or light and sets the theme's properties on its own style, where they
// override the style sheet's defaults. A colour the theme lacks leaves the default in force.
export function applyThemeToDom(theme: ThemeRecord, root: HTMLElement = document.documentElement): void {
  const light = isLightTheme(theme)
  root.classList.toggle('dark', !light)
  root.classList.toggle('light', light)
  root.style.colorScheme = light ? 'light' : 'dark'
  for (const [name, value] of themeCssProperties(theme)) {
    if (value) root.style.setProperty(name, value)
    else root.style.removeProperty(name)
  }
}

// "custom-" and the id (or name) reduced to lower-case letters, digits, "_" and "-", at most 32 long.
export function customThemeId(source: string): string {
  const slug = source
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, '-')
    .replace(/-+/g, '-')
    .slice(0, 32)
  return `custom-${slug}`
}

const REQUIRED_UI = ['bgApp', 'bgHeader', 'bgCard', 'bgPane', 'border', 'textMain', 'accent'] as const
const REQUIRED_TERMINAL = ['background', 'foreground', 'cursor'] as const

const TERMINAL_FALLBACKS: Omit<ThemeTerminalPalette, 'background' | 'foreground' | 'cursor' | 'cursorAccent'> = {
  selectionBackground: '#334155',
  selectionForeground: '#ffffff',
  black: '#0f172a',
  red: '#ef4444',
  green: '#22c55e',
  yellow: '#eab308',
  blue: '#3b82f6',
  magenta: '#a855f7',
  cyan: '#06b6d4',
  white: '#f8fafc',
  brightBlack: '#64748b',
  brightRed: '#f87171',
  brightGreen: '#4ade80',
  brightYellow: '#facc15',
  brightBlue: '#60a5fa',
  brightMagenta: '#c084fc',
  brightCyan: '#38bdf8',
  brightWhite: '#ffffff',
}

type Json = Record<string, unknown>

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null
const isGiven = (value: unknown) => value !== undefined && value !== null && value !== ''

// A value that is given must be a text: anything else would be stored and break the next start.
function text(source: Json, key: string, where: string, fallback: string): string {
  const value = source[key]
  if (!isGiven(value)) return fallback
  if (typeof value !== 'string') throw new Error(`Theme ${where}"${key}" must be a string`)
  return value
}

function validate(value: unknown): string | null {
  if (!isObject(value)) return 'JSON content must be an object'
  if (typeof value.name !== 'string' || value.name === '') return 'Theme must have a "name" string'
  if (!isObject(value.ui)) return 'Theme must have a "ui" color object'
  const ui = value.ui
  const missingUi = REQUIRED_UI.find((key) => !isGiven(ui[key]))
  if (missingUi) return `Theme ui is missing required color: "${missingUi}"`
  if (!isObject(value.terminal)) return 'Theme must have a "terminal" color object'
  const terminal = value.terminal
  const missingTerminal = REQUIRED_TERMINAL.find((key) => !isGiven(terminal[key]))
  if (missingTerminal) return `Theme terminal is missing required color: "${missingTerminal}"`
  return null
}

function buildRecord(input: Json): ThemeRecord {
  const inUi = input.ui as Json
  const inTerm = input.terminal as Json
  const c = (key: string, fallback = '') => text(inUi, key, 'ui ', fallback)
  const t = (key: string, fallback = '') => text(inTerm, key, 'terminal ', fallback)
  const accent = c('accent')
  const ui: ThemeUiPalette = {
    bgApp: c('bgApp'),
    bgHeader: c('bgHeader'),
    bgCard: c('bgCard'),
    bgPane: c('bgPane'),
    bgHover: c('bgHover', '#293548'),
    border: c('border'),
    borderActive: c('borderActive', accent),
    textMain: c('textMain'),
    textMuted: c('textMuted', '#94a3b8'),
    accent,
    accentHover: c('accentHover', accent),
    accentSecondary: c('accentSecondary', '#10b981'),
  }
  const terminal = {
    background: t('background'),
    foreground: t('foreground'),
    cursor: t('cursor'),
    cursorAccent: t('cursorAccent', ui.bgPane),
  } as ThemeTerminalPalette
  for (const [key, fallback] of Object.entries(TERMINAL_FALLBACKS)) {
    terminal[key as keyof ThemeTerminalPalette] = t(key, fallback)
  }
  const idSource = isGiven(input.id) ? text(input, 'id', '', '') : (input.name as string)
  return {
    id: customThemeId(idSource),
    name: input.name as string,
    description: text(input, 'description', '', 'Custom imported JSON theme'),
    author: text(input, 'author', '', 'User'),
    isCustom: true,
    ui,
    terminal,
  }
}

// Parses and validates a theme document; on success the record to store (nothing else of the input
// is kept), on failure the message to show.
export function parseThemeJson(json: string): { theme: ThemeRecord } | { error: string } {
  let value: unknown
  try {
    value = JSON.parse(json)
  } catch (error) {
    return { error: `Failed to parse JSON: ${(error as Error).message}` }
  }
  const invalid = validate(value)
  if (invalid) return { error: invalid }
  try {
    return { theme: buildRecord(value as Json) }
  } catch (error) {
    return { error: `Failed to parse JSON: ${(error as Error).message}` }
  }
}

// The file a theme is exported to: its identity and both palettes, indented by two spaces.
export function themeExportJson(theme: ThemeRecord): string {
  const record = {
    id: theme.id,
    name: theme.name,
    description: theme.description ?? '',
    author: theme.author ?? '',
    ui: theme.ui,
    terminal: theme.terminal,
  }
  return JSON.stringify(record, null, 2)
}

export const themeExportFileName = (theme: ThemeRecord) => `velmoxia-theme-${theme.id}.json`

// A stored theme that can be shown and applied: the page itself only ever stores complete ones, so
// anything else (an edited entry, a list from an older build) is left out.
export function isStorableTheme(value: unknown): value is ThemeRecord {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.name !== 'string') return false
  const { ui, terminal } = value
  return (
    isObject(ui) &&
    isObject(terminal) &&
    UI_KEYS.every((key) => typeof ui[key] === 'string') &&
    TERMINAL_KEYS.every((key) => typeof terminal[key] === 'string')
  )
}
