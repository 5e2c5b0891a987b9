import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { builtInThemes } from '../lib/builtinThemes'
import { useThemeStore } from './theme'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const root = document.documentElement

function startStore() {
  setActivePinia(createPinia())
  return useThemeStore()
}

const ocean = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    name: 'Ocean',
    ui: { bgApp: '#ffffff', bgHeader: '#eeeeee', bgCard: '#ffffff', bgPane: '#f0f0f0', border: '#cccccc', textMain: '#111111', accent: '#0077cc' },
    terminal: { background: '#ffffff', foreground: '#000000', cursor: '#0077cc' },
    ...extra,
  })

let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  root.className = ''
  root.removeAttribute('style')
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => warn.mockRestore())

describe('at creation', () => {
  it('applies the default theme at once when nothing is stored', () => {
    const s = startStore()
    expect(s.currentThemeId).toBe('default')
    expect(root.classList.contains('dark')).toBe(true)
    expect(root.style.getPropertyValue('--color-bg-app')).toBe('#0b0f19')
    expect(root.style.getPropertyValue('--color-danger')).toBe('#f87171')
    expect(localStorage.getItem('velmoxia_theme_id')).toBe('default')
  })

  it('applies the stored theme', () => {
    localStorage.setItem('velmoxia_theme_id', 'nord')
    const s = startStore()
    expect(s.currentTheme.id).toBe('nord')
    expect(root.style.getPropertyValue('--color-accent')).toBe('#88c0d0')
  })

  it('a stored id that names no theme starts in "default" and rewrites the key', () => {
    localStorage.setItem('velmoxia_theme_id', 'custom-gone')
    const s = startStore()
    expect(s.currentTheme.id).toBe('default')
    expect(s.currentThemeId).toBe('default')
    expect(localStorage.getItem('velmoxia_theme_id')).toBe('default')
  })

  it('reads the imported themes, leaving out entries that are not complete themes', async () => {
    const first = startStore()
    first.importThemeFromJson(ocean())
    await nextTick()
    const stored = JSON.parse(localStorage.getItem('velmoxia_custom_themes') ?? '[]')
    localStorage.setItem('velmoxia_custom_themes', JSON.stringify([...stored, { id: 'custom-half', name: 'Half', ui: {} }, 3]))
    const s = startStore()
    expect(s.customThemes.map((t) => t.id)).toEqual(['custom-ocean'])
    expect(s.currentThemeId).toBe('custom-ocean')
    expect(s.allThemes.map((t) => t.id)).toEqual([...builtInThemes.map((t) => t.id), 'custom-ocean'])
  })

  it('unparsable imported themes give an empty list and a warning', () => {
    localStorage.setItem('velmoxia_custom_themes', '[{')
    const s = startStore()
    expect(s.customThemes).toEqual([])
    expect(warn).toHaveBeenCalledWith('Failed to load custom themes from localStorage:', expect.anything())
  })
})

describe('choosing', () => {
  it('"catppuccin-latte" makes the root light with its terminal red as danger colour', async () => {
    const s = startStore()
    s.setTheme('catppuccin-latte')
    expect([...root.classList]).toEqual(['light'])
    expect(root.style.colorScheme).toBe('light')
    expect(root.style.getPropertyValue('--color-danger')).toBe('#d20f39')
    expect(s.isCurrentThemeLight).toBe(true)
    await nextTick()
    expect(localStorage.getItem('velmoxia_theme_id')).toBe('catppuccin-latte')
  })

  it('an unknown id changes nothing', async () => {
    const s = startStore()
    s.setTheme('dracula')
    s.setTheme('no-such-theme')
    await nextTick()
    expect(s.currentThemeId).toBe('dracula')
    expect(localStorage.getItem('velmoxia_theme_id')).toBe('dracula')
  })
})

describe('importing', () => {
  it('adds the theme, makes it current and stores it; an import of the same id replaces it at the end', async () => {
    const s = startStore()
    expect(s.importThemeFromJson(ocean())).toEqual({ success: true, message: 'Theme "Ocean" loaded successfully!', themeId: 'custom-ocean' })
    expect(s.importThemeFromJson(ocean({ name: 'Reef', id: 'reef' })).themeId).toBe('custom-reef')
    const again = s.importThemeFromJson(ocean({ description: 'second' }))
    expect(again.themeId).toBe('custom-ocean')
    expect(s.customThemes.map((t) => [t.id, t.description])).toEqual([
      ['custom-reef', 'Custom imported JSON theme'],
      ['custom-ocean', 'second'],
    ])
    expect(s.currentThemeId).toBe('custom-ocean')
    await nextTick()
    expect(JSON.parse(localStorage.getItem('velmoxia_custom_themes')!).map((t: { id: string }) => t.id)).toEqual(['custom-reef', 'custom-ocean'])
  })

  it('decides light or dark by the background alone', () => {
    const s = startStore()
    s.importThemeFromJson(ocean({ isLight: false }))
    expect(s.isCurrentThemeLight).toBe(true)
    expect(root.classList.contains('light')).toBe(true)
    const dark = JSON.parse(ocean({ isLight: true, name: 'Night' }))
    dark.ui.bgApp = '#1e1e2e'
    s.importThemeFromJson(JSON.stringify(dark))
    expect(s.isCurrentThemeLight).toBe(false)
    expect(root.classList.contains('dark')).toBe(true)
  })

  it('a failed import changes nothing', () => {
    const s = startStore()
    s.setTheme('nord')
    expect(s.importThemeFromJson('[]')).toEqual({ success: false, message: 'Theme must have a "name" string' })
    expect(s.customThemes).toEqual([])
    expect(s.currentThemeId).toBe('nord')
  })
})

describe('deleting', () => {
  it('the current imported theme falls back to "default" and applies it', () => {
    const s = startStore()
    s.importThemeFromJson(ocean())
    s.deleteCustomTheme('custom-ocean')
    expect(s.customThemes).toEqual([])
    expect(s.currentThemeId).toBe('default')
    expect(root.style.getPropertyValue('--color-bg-app')).toBe('#0b0f19')
  })

  it('another theme leaves the choice alone; a built-in id deletes nothing', () => {
    const s = startStore()
    s.importThemeFromJson(ocean())
    s.setTheme('dracula')
    s.deleteCustomTheme('custom-ocean')
    s.deleteCustomTheme('dracula')
    expect(s.currentThemeId).toBe('dracula')
    expect(s.allThemes).toHaveLength(10)
  })
})

describe('exporting', () => {
  const nord = builtInThemes.find((t) => t.id === 'nord')!

  it('hands the JSON to the save dialog and reports the path', async () => {
    answer('save_file_dialog', () => '/home/u/velmoxia-theme-nord.json')
    const result = await startStore().exportThemeJson(nord)
    expect(result).toEqual({ success: true, message: 'Theme "Nord" exported to /home/u/velmoxia-theme-nord.json', path: '/home/u/velmoxia-theme-nord.json' })
    const call = calls.find((c) => c.cmd === 'save_file_dialog')!
    expect(call.args).toEqual({
      defaultName: 'velmoxia-theme-nord.json',
      content: JSON.stringify({ id: 'nord', name: nord.name, description: nord.description, author: nord.author, ui: nord.ui, terminal: nord.terminal }, null, 2),
      filterName: 'JSON Files (*.json)',
      filterExt: 'json',
    })
  })

  it('a cancelled dialog is "Export cancelled"', async () => {
    answer('save_file_dialog', () => null)
    expect(await startStore().exportThemeJson(nord)).toEqual({ success: false, message: 'Export cancelled' })
  })

  it('falls back to a download of the page when the dialog fails', async () => {
    answer('save_file_dialog', () => {
      throw 'no portal'
    })
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:theme')
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicked: Array<[string, string]> = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push([this.download, this.getAttribute('href')!])
    })
    const result = await startStore().exportThemeJson(nord)
    expect(result).toEqual({ success: true, message: 'Theme "Nord" exported as velmoxia-theme-nord.json' })
    expect(warn).toHaveBeenCalledWith('Native save dialog failed or unavailable, falling back to browser download:', 'no portal')
    expect(clicked).toEqual([['velmoxia-theme-nord.json', 'blob:theme']])
    expect((created.mock.calls[0][0] as Blob).type).toBe('application/json')
    expect(revoked).toHaveBeenCalledWith('blob:theme')
    expect(document.querySelector('a[download]')).toBeNull()
    ;[created, revoked, click].forEach((spy) => spy.mockRestore())
  })

  it('reports a failed download', async () => {
    const created = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
      throw new Error('no blobs here')
    })
    expect(await startStore().exportThemeJson(nord)).toEqual({ success: false, message: 'Failed to export theme: no blobs here' })
    created.mockRestore()
  })
})
