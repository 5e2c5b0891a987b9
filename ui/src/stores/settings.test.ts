import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { answer, commandsCalled, resetBridge } from '../testing/fakeBridge'
import { defaultKeymaps } from '../lib/keymap'
import { defaultTransferIgnorePatterns, useSettingsStore } from './settings'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const DEFAULTS = [...defaultTransferIgnorePatterns]

// A store as a fresh page start would create it, over what local storage holds now.
function startStore() {
  setActivePinia(createPinia())
  return useSettingsStore()
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  answer('get_system_fonts', () => [])
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  warn.mockRestore()
})

describe('reading stored values', () => {
  it.each<[string, string | null, number]>([
    ['absent', null, 13],
    ['zero', '0', 13],
    ['empty', '', 13],
    ['blanks', '   ', 13],
    ['letters', 'abc', 13],
    ['a number with a unit', '12px', 13],
    ['a negative number', '-5', -5],
    ['a fraction', '14.5', 14.5],
  ])('a font size that is %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('velmoxia_terminal_font_size', stored)
    expect(startStore().terminalFontSize).toBe(expected)
  })

  it.each<[string | null, boolean]>([
    [null, true],
    ['false', false],
    ['true', true],
    ['no', true],
    ['0', true],
    ['', true],
    ['FALSE', true],
  ])('vim mode stored as %j reads %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('velmoxia_editor_vim_mode', stored)
    expect(startStore().editorVimMode).toBe(expected)
  })

  it('texts: absent or empty fonts give the defaults, other texts pass unchecked', () => {
    localStorage.setItem('velmoxia_terminal_font', '')
    localStorage.setItem('velmoxia_browser_density', 'cramped')
    localStorage.setItem('velmoxia_external_editor', 'vim')
    localStorage.setItem('velmoxia_terminal_line_height', '1.5')
    const s = startStore()
    expect(s.terminalFontFamily).toBe('"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace')
    expect(s.browserFontFamily).toBe('Inter, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif')
    expect(s.browserRowDensity).toBe('cramped')
    expect(s.preferredExternalEditor).toBe('vim')
    expect(s.customExternalEditorCommand).toBe('')
    expect(s.terminalLineHeight).toBe(1.5)
    expect([s.browserFontSize, s.editorFontSize]).toEqual([12, 13])
  })
})

describe('loading the keymap', () => {
  const MARKER = 'velmoxia_keymap_ctrl_shift_p_v1'

  it.each<[string, Record<string, string>, boolean, Record<string, string>]>([
    ['an old F5 copy moves to Alt+F5 and F5 refreshes', { transferCopy: 'F5' }, true, { transferCopy: 'Alt+F5', refresh: 'F5' }],
    ['an F5 copy beside its own refresh stays', { transferCopy: 'F5', refresh: 'Ctrl+R' }, true, { transferCopy: 'F5', refresh: 'Ctrl+R' }],
    ['an empty refresh gets F5', { refresh: '' }, true, { refresh: 'F5' }],
    ['Ctrl+, without the marker becomes Ctrl+Shift+P', { openKeymap: 'Ctrl+,' }, false, { openKeymap: 'Ctrl+Shift+P' }],
    ['an empty openKeymap without the marker too', { openKeymap: '' }, false, { openKeymap: 'Ctrl+Shift+P' }],
    ['another openKeymap without the marker stays', { openKeymap: 'F1' }, false, { openKeymap: 'F1' }],
    ['Ctrl+, with the marker stays', { openKeymap: 'Ctrl+,' }, true, { openKeymap: 'Ctrl+,' }],
    ['ids this build does not know are kept', { later: 'F9' }, true, { later: 'F9' }],
  ])('%s', (_name, stored, markerBefore, expected) => {
    localStorage.setItem('velmoxia_keymaps', JSON.stringify(stored))
    if (markerBefore) localStorage.setItem(MARKER, 'true')
    const s = startStore()
    expect(s.keymaps).toEqual({ ...defaultKeymaps, ...expected })
    expect(localStorage.getItem(MARKER)).toBe('true')
    // The adjusted map is written only when the user changes it.
    expect(localStorage.getItem('velmoxia_keymaps')).toBe(JSON.stringify(stored))
  })

  it('with nothing stored: the defaults, and neither the map nor the marker is written', () => {
    const s = startStore()
    expect(s.keymaps).toEqual(defaultKeymaps)
    expect(localStorage.getItem('velmoxia_keymaps')).toBeNull()
    expect(localStorage.getItem(MARKER)).toBeNull()
  })

  it.each(['{ broken', '[1, 2]', '"F5"'])('%s is no keymap: defaults, a warning, nothing written', (stored) => {
    localStorage.setItem('velmoxia_keymaps', stored)
    const s = startStore()
    expect(s.keymaps).toEqual(defaultKeymaps)
    expect(warn).toHaveBeenCalledWith('Failed to parse saved keymaps:', expect.anything())
    expect(localStorage.getItem(MARKER)).toBeNull()
    expect(localStorage.getItem('velmoxia_keymaps')).toBe(stored)
  })

  it('changes replace the map and write all of it', async () => {
    const s = startStore()
    const before = s.keymaps
    s.updateKeymap('refresh', 'Ctrl+R')
    expect(s.keymaps).not.toBe(before)
    await nextTick()
    expect(JSON.parse(localStorage.getItem('velmoxia_keymaps')!)).toEqual({ ...defaultKeymaps, refresh: 'Ctrl+R' })
    s.resetKeymapAction('refresh')
    expect(s.keymaps.refresh).toBe('F5')
    s.applyKeymapPreset('function')
    expect([s.keymaps.toggleView, s.keymaps.switchToTerminal]).toEqual(['F4', 'F1'])
    s.applyKeymapPreset('nonsense')
    expect(s.keymaps.toggleView).toBe('F4')
    s.resetAllKeymaps()
    expect(s.keymaps).toEqual(defaultKeymaps)
  })
})

describe('the transfer ignore filter', () => {
  it('first start: off, and the marker and "false" are stored before anything else happens', () => {
    localStorage.setItem('velmoxia_enable_transfer_ignore', 'true')
    const s = startStore()
    expect(s.enableTransferIgnoreFilter).toBe(false)
    expect(localStorage.getItem('velmoxia_transfer_ignore_default_disabled_v1')).toBe('true')
    expect(localStorage.getItem('velmoxia_enable_transfer_ignore')).toBe('false')
  })

  it.each<[string | null, boolean]>([
    ['true', true],
    ['false', false],
    ['yes', false],
    [null, false],
  ])('later starts: stored %j reads %s', (stored, expected) => {
    localStorage.setItem('velmoxia_transfer_ignore_default_disabled_v1', 'true')
    if (stored !== null) localStorage.setItem('velmoxia_enable_transfer_ignore', stored)
    expect(startStore().enableTransferIgnoreFilter).toBe(expected)
  })
})

describe('loading the ignore list', () => {
  const LIST = 'velmoxia_transfer_ignore_patterns'
  const MARKER = 'velmoxia_transfer_ignore_build_dirs_v1'

  it.each<[string, string | null, boolean, string[]]>([
    ['nothing stored', null, false, DEFAULTS],
    ['an empty list', '[]', false, DEFAULTS],
    ['no list at all', '{"a":1}', false, DEFAULTS],
    ['a stored list', '["node_modules","*.bak"]', true, ['node_modules', '*.bak']],
    ['old build folders are dropped once', '["node_modules","dist"]', false, ['node_modules']],
    ['only old build folders', '["dist","build","target"]', false, DEFAULTS],
    ['build folders are compared case-sensitively', '["Dist","BUILD"]', false, ['Dist', 'BUILD']],
    ['after the one-time cleaning the user may list them again', '["node_modules","dist","target"]', true, ['node_modules', 'dist', 'target']],
    ['entries that are no texts are left out', '[".git", 5, null]', true, ['.git']],
  ])('%s', (_name, stored, markerBefore, expected) => {
    if (stored !== null) localStorage.setItem(LIST, stored)
    if (markerBefore) localStorage.setItem(MARKER, 'true')
    expect(startStore().transferIgnorePatterns).toEqual(expected)
    expect(localStorage.getItem(MARKER)).toBe('true')
  })

  it('the cleaning is stored, so the next start does not lose a folder the user adds again', async () => {
    localStorage.setItem(LIST, '["node_modules","dist"]')
    let s = startStore()
    expect(JSON.parse(localStorage.getItem(LIST)!)).toEqual(['node_modules'])
    expect(s.addIgnorePattern('dist')).toBe(true)
    await nextTick()
    s = startStore()
    expect(s.transferIgnorePatterns).toEqual(['node_modules', 'dist'])
  })

  it('a fresh start marks the cleaning done, so a build folder added later survives', async () => {
    let s = startStore()
    s.addIgnorePattern('target')
    await nextTick()
    s = startStore()
    expect(s.transferIgnorePatterns).toEqual([...DEFAULTS, 'target'])
  })

  it('a list that does not parse gives the defaults with a warning', () => {
    localStorage.setItem(LIST, '[".git",')
    expect(startStore().transferIgnorePatterns).toEqual(DEFAULTS)
    expect(warn).toHaveBeenCalledWith('Failed to parse saved transfer ignore patterns:', expect.anything())
  })
})

describe('editing and matching the ignore list', () => {
  it('adds trimmed patterns once, compared without case, and removes every spelling', async () => {
    const s = startStore()
    expect(s.addIgnorePattern('  .GIT ')).toBe(false)
    expect(s.addIgnorePattern('   ')).toBe(false)
    expect(s.transferIgnorePatterns).toEqual(DEFAULTS)
    expect(s.addIgnorePattern(' logs ')).toBe(true)
    expect(s.transferIgnorePatterns.at(-1)).toBe('logs')
    s.transferIgnorePatterns = [...s.transferIgnorePatterns, 'LOGS']
    s.removeIgnorePattern(' Logs')
    expect(s.transferIgnorePatterns).toEqual(DEFAULTS)
    s.transferIgnorePatterns = ['x']
    s.resetIgnorePatterns()
    expect(s.transferIgnorePatterns).toEqual(DEFAULTS)
    await nextTick()
    expect(JSON.parse(localStorage.getItem('velmoxia_transfer_ignore_patterns')!)).toEqual(DEFAULTS)
  })

  it('matches only while the filter is on', () => {
    const s = startStore()
    expect(s.getMatchedIgnorePattern('server.LOG')).toBeNull()
    expect(s.isPatternIgnored('.git')).toBe(false)
    s.enableTransferIgnoreFilter = true
    expect(s.getMatchedIgnorePattern('server.LOG')).toBe('*.log')
    expect(s.getMatchedIgnorePattern('b.js', 'a/node_modules/b.js')).toBe('node_modules')
    expect(s.isPatternIgnored('main.rs')).toBe(false)
    s.transferIgnorePatterns = []
    expect(s.getMatchedIgnorePattern('.git')).toBeNull()
  })
})

describe('writing back', () => {
  it('writes each change, several changes in one step once with the final value', async () => {
    const s = startStore()
    const setItem = vi.spyOn(localStorage, 'setItem')
    s.terminalFontSize = 14
    s.terminalFontSize = 15
    s.editorVimMode = false
    s.enableTransferIgnoreFilter = true
    await nextTick()
    const writes = setItem.mock.calls.filter(([key]) => key !== 'velmoxia_transfer_ignore_patterns')
    expect(writes).toEqual([
      ['velmoxia_terminal_font_size', '15'],
      ['velmoxia_editor_vim_mode', 'false'],
      ['velmoxia_enable_transfer_ignore', 'true'],
    ])
    setItem.mockRestore()
  })

  it('the reset operations restore the defaults', () => {
    const s = startStore()
    s.terminalFontFamily = 'x'
    s.terminalFontSize = 20
    s.terminalLineHeight = 2
    s.browserFontFamily = 'y'
    s.browserFontSize = 20
    s.browserRowDensity = 'compact'
    s.resetTerminalDefaults()
    s.resetBrowserDefaults()
    expect([s.terminalFontSize, s.terminalLineHeight, s.browserFontSize, s.browserRowDensity]).toEqual([13, 1.25, 12, 'normal'])
    expect(s.terminalFontFamily).toContain('JetBrains Mono')
    expect(s.browserFontFamily).toMatch(/^Inter/)
  })
})

describe('the Settings dialog state', () => {
  it('opens on the asked tab, else the last one, starting with "transfers"', () => {
    const s = startStore()
    s.openSettings()
    expect([s.isSettingsModalOpen, s.settingsModalTab]).toEqual([true, 'transfers'])
    s.closeSettings()
    s.openSettings('keymap')
    s.closeSettings()
    expect(s.isSettingsModalOpen).toBe(false)
    s.openSettings()
    expect(s.settingsModalTab).toBe('keymap')
  })
})

describe('the installed fonts', () => {
  it('are asked for once at creation and kept when the list has entries', async () => {
    const fonts = [{ name: 'DejaVu Sans Mono', is_monospace: true }]
    answer('get_system_fonts', () => fonts)
    const s = startStore()
    expect(s.isLoadingSystemFonts).toBe(true)
    await flush()
    expect(s.systemFonts).toEqual(fonts)
    expect(s.isLoadingSystemFonts).toBe(false)
    await s.loadSystemFonts()
    expect(commandsCalled().filter((c) => c === 'get_system_fonts')).toHaveLength(1)
  })

  it.each<[string, () => unknown]>([
    ['an empty list', () => []],
    ['something else', () => ({ fonts: [] })],
  ])('stay empty after %s', async (_name, reply) => {
    answer('get_system_fonts', reply)
    const s = startStore()
    await flush()
    expect(s.systemFonts).toEqual([])
    expect(s.isLoadingSystemFonts).toBe(false)
  })

  it('stay empty with a warning when the command fails', async () => {
    answer('get_system_fonts', () => {
      throw 'fc-list failed'
    })
    const s = startStore()
    await flush()
    expect(s.systemFonts).toEqual([])
    expect(s.isLoadingSystemFonts).toBe(false)
    expect(warn).toHaveBeenCalledWith('Failed to load system fonts:', 'fc-list failed')
  })
})
