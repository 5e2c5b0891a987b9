import { describe, expect, it } from 'vitest'
import fixture from './__fixtures__/themes.json'
import { builtInThemes } from './builtinThemes'
import {
  TERMINAL_KEYS,
  UI_KEYS,
  applyThemeToDom,
  customThemeId,
  isLightTheme,
  parseThemeJson,
  themeCssProperties,
  themeExportJson,
  type ThemeRecord,
} from './themes'

// The fixture was typed from the colour tables on its own; the code's records must agree with it in
// every one of the 340 colours, in order, name, description and kind.
describe('built-in themes', () => {
  it('come in the fixed order', () => {
    expect(builtInThemes.map((theme) => theme.id)).toEqual(fixture.order)
  })

  it.each(fixture.order)('%s carries exactly the tabled colours and texts', (id) => {
    const expected = fixture.themes[id as keyof typeof fixture.themes]
    const theme = builtInThemes.find((candidate) => candidate.id === id)!
    expect(Object.keys(theme.ui)).toEqual(UI_KEYS)
    expect(Object.keys(theme.terminal)).toEqual(TERMINAL_KEYS)
    expect(theme.ui).toEqual(expected.ui)
    expect(theme.terminal).toEqual(expected.terminal)
    expect(theme.name).toBe(expected.name)
    expect(theme.description).toBe(expected.description)
    if (expected.author) expect(theme.author).toBe(expected.author)
    else expect(theme.author).toMatch(/\S/)
    // Only the light ones say so; the dark ones are dark by their background.
    expect(theme.isLight).toBe(expected.light ? true : undefined)
    expect(isLightTheme(theme)).toBe(expected.light)
  })

  it('count 340 colours', () => {
    const count = builtInThemes.reduce((n, t) => n + Object.keys(t.ui).length + Object.keys(t.terminal).length, 0)
    expect(count).toBe(340)
  })
})

const base = builtInThemes[0]
const withBg = (bgApp: string, isLight?: boolean): ThemeRecord => ({ ...base, isLight, ui: { ...base.ui, bgApp } })

describe('isLightTheme', () => {
  it.each<[string, ThemeRecord | null | undefined, boolean]>([
    ['no theme', null, false],
    ['isLight false wins over a white background', withBg('#ffffff', false), false],
    ['isLight true wins over a dark background', withBg('#000000', true), true],
    ['luma exactly 128 is light', withBg('#808080'), true],
    ['luma 127 is dark', withBg('#7f7f7f'), false],
    ['three digits are not read', withBg('#fff'), false],
    ['eight digits are not read', withBg('#ffffffff'), false],
    ['without "#"', withBg('ffffff'), true],
    ['a colour name counts as dark', withBg('white'), false],
    ['green weighs most', withBg('#00dd00'), true],
  ])('%s', (_name, theme, expected) => {
    expect(isLightTheme(theme)).toBe(expected)
  })
})

describe('themeCssProperties', () => {
  it('maps the palettes onto the eighteen properties in order', () => {
    const latte = builtInThemes.find((t) => t.id === 'catppuccin-latte')!
    expect(themeCssProperties(latte)).toEqual([
      ['--color-bg-app', '#eff1f5'],
      ['--color-bg-header', '#e6e9ef'],
      ['--color-bg-card', '#ffffff'],
      ['--color-bg-pane', '#e6e9ef'],
      ['--color-bg-hover', '#ccd0da'],
      ['--color-border', '#bcc0cc'],
      ['--color-border-active', '#1e66f5'],
      ['--color-text-main', '#4c4f69'],
      ['--color-text-muted', '#6c6f85'],
      ['--color-accent', '#1e66f5'],
      ['--color-accent-hover', '#7287fd'],
      ['--color-accent-secondary', '#40a02b'],
      ['--color-terminal-bg', '#eff1f5'],
      ['--color-terminal-fg', '#4c4f69'],
      ['--color-danger', '#d20f39'],
      ['--color-success', '#40a02b'],
      ['--color-warning', '#df8e1d'],
      ['--color-info', '#1e66f5'],
    ])
  })

  it.each<[string, boolean, Record<string, string>]>([
    ['dark', false, { '--color-danger': '#f38ba8', '--color-success': '#a6e3a1', '--color-warning': '#f9e2af', '--color-info': '#abcdef' }],
    ['light', true, { '--color-danger': '#d20f39', '--color-success': '#40a02b', '--color-warning': '#df8e1d', '--color-info': '#abcdef' }],
  ])('status colours missing from a %s terminal palette fall back', (_kind, isLight, expected) => {
    const terminal = { ...base.terminal } as Partial<ThemeRecord['terminal']>
    delete terminal.red
    delete terminal.green
    delete terminal.yellow
    delete terminal.blue
    const theme = { ...base, isLight, ui: { ...base.ui, accent: '#abcdef' }, terminal } as ThemeRecord
    expect(Object.fromEntries(themeCssProperties(theme).slice(14))).toEqual(expected)
  })

  it('info falls back past a missing accent', () => {
    const theme = { ...base, isLight: true, ui: { ...base.ui, accent: '' }, terminal: { ...base.terminal, blue: '' } }
    expect(themeCssProperties(theme)[17]).toEqual(['--color-info', '#1e66f5'])
  })
})

describe('applyThemeToDom', () => {
  it('switches the root between dark and light and sets the properties on its own style', () => {
    const root = document.createElement('html')
    root.classList.add('dark')
    applyThemeToDom(builtInThemes.find((t) => t.id === 'catppuccin-latte')!, root)
    expect([...root.classList]).toEqual(['light'])
    expect(root.style.colorScheme).toBe('light')
    expect(root.style.getPropertyValue('--color-danger')).toBe('#d20f39')
    applyThemeToDom(base, root)
    expect([...root.classList]).toEqual(['dark'])
    expect(root.style.colorScheme).toBe('dark')
    expect(root.style.getPropertyValue('--color-bg-app')).toBe('#0b0f19')
    expect(root.style.getPropertyValue('--color-danger')).toBe('#f87171')
  })
})

describe('customThemeId', () => {
  it.each([
    ['My Theme!', 'custom-my-theme-'],
    ['tokyo-night', 'custom-tokyo-night'],
    ['custom-ocean', 'custom-custom-ocean'],
    ['Ünïcode  &  Spaces__x', 'custom--n-code-spaces__x'],
    ['---a---', 'custom--a-'],
    ['a'.repeat(40), `custom-${'a'.repeat(32)}`],
    ['abcdefghij abcdefghij abcdefghij abcdefghij', 'custom-abcdefghij-abcdefghij-abcdefghij'],
  ])('%s gives %s', (source, expected) => {
    expect(customThemeId(source)).toBe(expected)
  })
})

const minimal = {
  name: 'Ocean',
  ui: { bgApp: '#001122', bgHeader: '#001123', bgCard: '#001124', bgPane: '#001125', border: '#001126', textMain: '#eeeeee', accent: '#00aaff' },
  terminal: { background: '#000000', foreground: '#ffffff', cursor: '#ff0000' },
}
const json = (value: unknown) => JSON.stringify(value)
const without = (group: 'ui' | 'terminal', key: string, value?: unknown) => {
  const copy = JSON.parse(json(minimal))
  if (value === undefined) delete copy[group][key]
  else copy[group][key] = value
  return json(copy)
}

describe('parseThemeJson', () => {
  it.each<[string, string, string]>([
    ['null', 'null', 'JSON content must be an object'],
    ['a number', '42', 'JSON content must be an object'],
    ['an array', '[]', 'Theme must have a "name" string'],
    ['no name', json({ ...minimal, name: undefined }), 'Theme must have a "name" string'],
    ['an empty name', json({ ...minimal, name: '' }), 'Theme must have a "name" string'],
    ['a name that is no text', json({ ...minimal, name: 7 }), 'Theme must have a "name" string'],
    ['no ui', json({ ...minimal, ui: undefined }), 'Theme must have a "ui" color object'],
    ['ui is null', json({ ...minimal, ui: null }), 'Theme must have a "ui" color object'],
    ['the first missing ui colour is named', without('ui', 'bgApp'), 'Theme ui is missing required color: "bgApp"'],
    ['an empty accent counts as missing', without('ui', 'accent', ''), 'Theme ui is missing required color: "accent"'],
    ['no terminal', json({ ...minimal, terminal: 'x' }), 'Theme must have a "terminal" color object'],
    ['the first missing terminal colour is named', without('terminal', 'cursor'), 'Theme terminal is missing required color: "cursor"'],
    ['ui is checked before terminal', json({ ...minimal, ui: {}, terminal: {} }), 'Theme ui is missing required color: "bgApp"'],
  ])('%s', (_name, input, message) => {
    expect(parseThemeJson(input)).toEqual({ error: message })
  })

  it('reports text that is not JSON with the parser message', () => {
    const result = parseThemeJson('{ not json')
    expect('error' in result && result.error).toMatch(/^Failed to parse JSON: \S/)
  })

  it.each<[string, string, string]>([
    ['an id that is no text', json({ ...minimal, id: 5 }), 'Failed to parse JSON: Theme "id" must be a string'],
    ['a colour that is no text', without('ui', 'bgApp', 12), 'Failed to parse JSON: Theme ui "bgApp" must be a string'],
    ['an optional colour that is no text', without('terminal', 'red', { r: 1 }), 'Failed to parse JSON: Theme terminal "red" must be a string'],
  ])('refuses %s rather than storing it', (_name, input, message) => {
    expect(parseThemeJson(input)).toEqual({ error: message })
  })

  it('fills the optional colours and texts and keeps nothing else of the input', () => {
    const result = parseThemeJson(json({ ...minimal, isLight: true, extra: 1, ui: { ...minimal.ui, glow: '#fff' } }))
    expect(result).toEqual({
      theme: {
        id: 'custom-ocean',
        name: 'Ocean',
        description: 'Custom imported JSON theme',
        author: 'User',
        isCustom: true,
        ui: {
          bgApp: '#001122', bgHeader: '#001123', bgCard: '#001124', bgPane: '#001125', bgHover: '#293548',
          border: '#001126', borderActive: '#00aaff', textMain: '#eeeeee', textMuted: '#94a3b8',
          accent: '#00aaff', accentHover: '#00aaff', accentSecondary: '#10b981',
        },
        terminal: {
          background: '#000000', foreground: '#ffffff', cursor: '#ff0000', cursorAccent: '#001125',
          selectionBackground: '#334155', selectionForeground: '#ffffff',
          black: '#0f172a', red: '#ef4444', green: '#22c55e', yellow: '#eab308',
          blue: '#3b82f6', magenta: '#a855f7', cyan: '#06b6d4', white: '#f8fafc',
          brightBlack: '#64748b', brightRed: '#f87171', brightGreen: '#4ade80', brightYellow: '#facc15',
          brightBlue: '#60a5fa', brightMagenta: '#c084fc', brightCyan: '#38bdf8', brightWhite: '#ffffff',
        },
      },
    })
  })

  it('takes the given id over the name, and the given texts', () => {
    const result = parseThemeJson(json({ ...minimal, id: 'Deep Sea', description: 'd', author: 'a' }))
    expect('theme' in result && [result.theme.id, result.theme.description, result.theme.author]).toEqual(['custom-deep-sea', 'd', 'a'])
  })

  it('an exported built-in theme imports as a custom copy with the same colours', () => {
    const tokyo = builtInThemes.find((t) => t.id === 'tokyo-night')!
    const result = parseThemeJson(themeExportJson(tokyo))
    expect('theme' in result && result.theme).toEqual({ ...tokyo, id: 'custom-tokyo-night', isCustom: true })
  })
})

describe('themeExportJson', () => {
  it('writes id, name, description, author and the palettes, indented by two spaces, without the flags', () => {
    const theme: ThemeRecord = { ...base, id: 'custom-x', isCustom: true, isLight: true, description: undefined as unknown as string }
    const text = themeExportJson(theme)
    expect(Object.keys(JSON.parse(text))).toEqual(['id', 'name', 'description', 'author', 'ui', 'terminal'])
    expect(JSON.parse(text).description).toBe('')
    expect(text.split('\n')[1]).toBe('  "id": "custom-x",')
  })
})
