// The user's general preferences, read from local storage when the store is created and written
// back after every change; plus the installed-font list, whether the Settings dialog is open and on
// which tab, and the transfer ignore list with its matching rule.
import { defineStore } from 'pinia'
import { ref, watch, type Ref } from 'vue'
import { invoke } from '../bridge'
import { defaultKeymaps, keymapPresets, type Keymap } from '../lib/keymap'
import { defaultTransferIgnorePatterns, matchIgnorePattern } from '../lib/ignorePatterns'
import {
  readStored,
  readStoredFlagDefaultOff,
  readStoredFlagDefaultOn,
  readStoredNumber,
  readStoredText,
  writeStored,
} from '../lib/storage'

export { defaultTransferIgnorePatterns }

export interface SystemFont {
  name: string
  is_monospace: boolean
}

export interface FontPreset {
  label: string
  value: string
}

export type SettingsTab =
  | 'themes'
  | 'appearance'
  | 'keymap'
  | 'transfers'
  | 'security'
  | 'protocols'
  | 'developer'
  | 'about'

export const DEFAULT_TERMINAL_FONT = '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace'
export const DEFAULT_BROWSER_FONT = 'Inter, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif'
const DEFAULT_TERMINAL_FONT_SIZE = 13
const DEFAULT_TERMINAL_LINE_HEIGHT = 1.25
const DEFAULT_BROWSER_FONT_SIZE = 12
const DEFAULT_BROWSER_DENSITY = 'normal'
const DEFAULT_EDITOR_FONT_SIZE = 13

export const terminalFontPresets: readonly FontPreset[] = [
  { label: 'JetBrains Mono', value: '"JetBrains Mono", ui-monospace, monospace' },
  { label: 'Fira Code', value: '"Fira Code", ui-monospace, monospace' },
  { label: 'Cascadia Code / Consolas', value: '"Cascadia Code", Consolas, ui-monospace, monospace' },
  { label: 'Consolas', value: 'Consolas, "Lucida Console", monospace' },
  { label: 'Menlo / Monaco', value: 'Menlo, Monaco, "Courier New", monospace' },
  { label: 'System Monospace', value: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace' },
  { label: 'Courier New', value: '"Courier New", Courier, monospace' },
]

export const browserFontPresets: readonly FontPreset[] = [
  { label: 'Inter (Modern Sans)', value: DEFAULT_BROWSER_FONT },
  { label: 'System UI', value: 'system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif' },
  { label: 'JetBrains Mono (Monospace)', value: '"JetBrains Mono", ui-monospace, monospace' },
  { label: 'Fira Code (Monospace)', value: '"Fira Code", ui-monospace, monospace' },
  { label: 'Segoe UI', value: '"Segoe UI", Tahoma, Geneva, Verdana, sans-serif' },
  { label: 'Roboto', value: 'Roboto, -apple-system, BlinkMacSystemFont, sans-serif' },
]

export const KEYS = {
  terminalFont: 'velmoxia_terminal_font',
  terminalFontSize: 'velmoxia_terminal_font_size',
  terminalLineHeight: 'velmoxia_terminal_line_height',
  browserFont: 'velmoxia_browser_font',
  browserFontSize: 'velmoxia_browser_font_size',
  browserDensity: 'velmoxia_browser_density',
  keymaps: 'velmoxia_keymaps',
  editorVimMode: 'velmoxia_editor_vim_mode',
  editorFontSize: 'velmoxia_editor_font_size',
  externalEditor: 'velmoxia_external_editor',
  customExternalEditor: 'velmoxia_custom_external_editor',
  enableTransferIgnore: 'velmoxia_enable_transfer_ignore',
  transferIgnorePatterns: 'velmoxia_transfer_ignore_patterns',
  // One-time migrations: each runs at the first start that lacks its marker.
  keymapCtrlShiftPMarker: 'velmoxia_keymap_ctrl_shift_p_v1',
  ignoreDefaultDisabledMarker: 'velmoxia_transfer_ignore_default_disabled_v1',
  ignoreBuildDirsMarker: 'velmoxia_transfer_ignore_build_dirs_v1',
} as const

// Entries that older builds put into every ignore list; they hid real project folders.
const RETIRED_IGNORE_ENTRIES = new Set(['dist', 'build', 'target'])

const isBlank = (value: unknown) => value === undefined || value === null || value === ''

function loadKeymaps(): Keymap {
  const raw = readStored(KEYS.keymaps)
  if (!raw) return { ...defaultKeymaps }
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
      throw new Error('not a JSON object')
    }
  } catch (error) {
    console.warn('Failed to parse saved keymaps:', error)
    return { ...defaultKeymaps }
  }
  const map: Keymap = {}
  for (const [id, shortcut] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof shortcut === 'string') map[id] = shortcut
  }
  // F5 moved from copying to refreshing; a copy bound to F5 with no refresh is from before that.
  if (map.transferCopy === 'F5' && isBlank(map.refresh)) {
    map.transferCopy = 'Alt+F5'
    map.refresh = 'F5'
  }
  if (isBlank(map.refresh)) map.refresh = defaultKeymaps.refresh
  if (readStored(KEYS.keymapCtrlShiftPMarker) === null) {
    writeStored(KEYS.keymapCtrlShiftPMarker, 'true')
    if (isBlank(map.openKeymap) || map.openKeymap === 'Ctrl+,') map.openKeymap = 'Ctrl+Shift+P'
  }
  return { ...defaultKeymaps, ...map }
}

function loadIgnoreFilterEnabled(): boolean {
  if (readStored(KEYS.ignoreDefaultDisabledMarker) !== null) return readStoredFlagDefaultOff(KEYS.enableTransferIgnore)
  writeStored(KEYS.ignoreDefaultDisabledMarker, 'true')
  writeStored(KEYS.enableTransferIgnore, 'false')
  return false
}

function loadIgnorePatterns(): string[] {
  const migrate = readStored(KEYS.ignoreBuildDirsMarker) === null
  if (migrate) writeStored(KEYS.ignoreBuildDirsMarker, 'true')
  const raw = readStored(KEYS.transferIgnorePatterns)
  if (!raw) return [...defaultTransferIgnorePatterns]
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
  } catch (error) {
    console.warn('Failed to parse saved transfer ignore patterns:', error)
    return [...defaultTransferIgnorePatterns]
  }
  if (!Array.isArray(parsed) || parsed.length === 0) return [...defaultTransferIgnorePatterns]
  let list = parsed.filter((entry): entry is string => typeof entry === 'string')
  if (migrate) {
    const kept = list.filter((entry) => !RETIRED_IGNORE_ENTRIES.has(entry))
    if (kept.length !== list.length) {
      list = kept.length > 0 ? kept : [...defaultTransferIgnorePatterns]
      // Written now: the removal happens once, so a later start must find the cleaned list.
      writeStored(KEYS.transferIgnorePatterns, JSON.stringify(list))
    }
  }
  return list.length > 0 ? list : [...defaultTransferIgnorePatterns]
}

// Writes a member's value to its key after every change (once per flush, with the final value).
function persist<T>(source: Ref<T>, key: string, format: (value: T) => string) {
  watch(source, (value) => writeStored(key, format(value)), { deep: true })
}

export const useSettingsStore = defineStore('settings', () => {
  const terminalFontFamily = ref(readStoredText(KEYS.terminalFont, DEFAULT_TERMINAL_FONT))
  const terminalFontSize = ref(readStoredNumber(KEYS.terminalFontSize, DEFAULT_TERMINAL_FONT_SIZE))
  const terminalLineHeight = ref(readStoredNumber(KEYS.terminalLineHeight, DEFAULT_TERMINAL_LINE_HEIGHT))
  const browserFontFamily = ref(readStoredText(KEYS.browserFont, DEFAULT_BROWSER_FONT))
  const browserFontSize = ref(readStoredNumber(KEYS.browserFontSize, DEFAULT_BROWSER_FONT_SIZE))
  const browserRowDensity = ref(readStoredText(KEYS.browserDensity, DEFAULT_BROWSER_DENSITY))
  const keymaps = ref<Keymap>(loadKeymaps())
  const editorVimMode = ref(readStoredFlagDefaultOn(KEYS.editorVimMode))
  const editorFontSize = ref(readStoredNumber(KEYS.editorFontSize, DEFAULT_EDITOR_FONT_SIZE))
  const preferredExternalEditor = ref(readStored(KEYS.externalEditor) ?? 'default')
  const customExternalEditorCommand = ref(readStored(KEYS.customExternalEditor) ?? '')
  const enableTransferIgnoreFilter = ref(loadIgnoreFilterEnabled())
  const transferIgnorePatterns = ref<string[]>(loadIgnorePatterns())

  const systemFonts = ref<SystemFont[]>([])
  const isLoadingSystemFonts = ref(false)
  const isSettingsModalOpen = ref(false)
  const settingsModalTab = ref<string>('transfers')

  const asText = String
  persist(terminalFontFamily, KEYS.terminalFont, asText)
  persist(terminalFontSize, KEYS.terminalFontSize, asText)
  persist(terminalLineHeight, KEYS.terminalLineHeight, asText)
  persist(browserFontFamily, KEYS.browserFont, asText)
  persist(browserFontSize, KEYS.browserFontSize, asText)
  persist(browserRowDensity, KEYS.browserDensity, asText)
  persist(keymaps, KEYS.keymaps, (value) => JSON.stringify(value))
  persist(editorVimMode, KEYS.editorVimMode, (value) => (value ? 'true' : 'false'))
  persist(editorFontSize, KEYS.editorFontSize, asText)
  persist(preferredExternalEditor, KEYS.externalEditor, asText)
  persist(customExternalEditorCommand, KEYS.customExternalEditor, asText)
  persist(enableTransferIgnoreFilter, KEYS.enableTransferIgnore, (value) => (value ? 'true' : 'false'))
  persist(transferIgnorePatterns, KEYS.transferIgnorePatterns, (value) => JSON.stringify(value))

  function openSettings(tab?: SettingsTab) {
    if (tab) settingsModalTab.value = tab
    isSettingsModalOpen.value = true
  }

  function closeSettings() {
    isSettingsModalOpen.value = false
  }

  async function loadSystemFonts() {
    if (systemFonts.value.length > 0) return
    isLoadingSystemFonts.value = true
    try {
      const fonts = await invoke<unknown>('get_system_fonts')
      if (Array.isArray(fonts) && fonts.length > 0) systemFonts.value = fonts as SystemFont[]
    } catch (error) {
      console.warn('Failed to load system fonts:', error)
    } finally {
      isLoadingSystemFonts.value = false
    }
  }

  // Hands a web or mail address to the desktop's opener. The window never shows outside pages
  // itself, so a failure is only reported (false) for the caller to say so.
  async function openExternalLink(address: string): Promise<boolean> {
    try {
      await invoke('sftp_open_in_default_app', { path: address })
      return true
    } catch (error) {
      console.warn('Failed to open link:', error)
      return false
    }
  }

  function resetTerminalDefaults() {
    terminalFontFamily.value = DEFAULT_TERMINAL_FONT
    terminalFontSize.value = DEFAULT_TERMINAL_FONT_SIZE
    terminalLineHeight.value = DEFAULT_TERMINAL_LINE_HEIGHT
  }

  function resetBrowserDefaults() {
    browserFontFamily.value = DEFAULT_BROWSER_FONT
    browserFontSize.value = DEFAULT_BROWSER_FONT_SIZE
    browserRowDensity.value = DEFAULT_BROWSER_DENSITY
  }

  function updateKeymap(actionId: string, shortcut: string) {
    keymaps.value = { ...keymaps.value, [actionId]: shortcut }
  }

  function resetKeymapAction(actionId: string) {
    updateKeymap(actionId, defaultKeymaps[actionId] ?? '')
  }

  function resetAllKeymaps() {
    keymaps.value = { ...defaultKeymaps }
  }

  function applyKeymapPreset(presetId: string) {
    const preset = keymapPresets.find((candidate) => candidate.id === presetId)
    if (preset) keymaps.value = { ...preset.keymaps }
  }

  function addIgnorePattern(pattern: string): boolean {
    const trimmed = pattern.trim()
    if (!trimmed) return false
    const lowered = trimmed.toLowerCase()
    if (transferIgnorePatterns.value.some((entry) => entry.toLowerCase() === lowered)) return false
    transferIgnorePatterns.value = [...transferIgnorePatterns.value, trimmed]
    return true
  }

  function removeIgnorePattern(pattern: string) {
    const lowered = pattern.trim().toLowerCase()
    transferIgnorePatterns.value = transferIgnorePatterns.value.filter((entry) => entry.toLowerCase() !== lowered)
  }

  function resetIgnorePatterns() {
    transferIgnorePatterns.value = [...defaultTransferIgnorePatterns]
  }

  function getMatchedIgnorePattern(name: string, relativePath?: string | null): string | null {
    if (!enableTransferIgnoreFilter.value) return null
    return matchIgnorePattern(transferIgnorePatterns.value, name, relativePath)
  }

  function isPatternIgnored(name: string, relativePath?: string | null): boolean {
    return getMatchedIgnorePattern(name, relativePath) !== null
  }

  void loadSystemFonts()

  return {
    terminalFontFamily,
    terminalFontSize,
    terminalLineHeight,
    browserFontFamily,
    browserFontSize,
    browserRowDensity,
    keymaps,
    editorVimMode,
    editorFontSize,
    preferredExternalEditor,
    customExternalEditorCommand,
    enableTransferIgnoreFilter,
    transferIgnorePatterns,
    systemFonts,
    isLoadingSystemFonts,
    isSettingsModalOpen,
    settingsModalTab,
    openSettings,
    closeSettings,
    loadSystemFonts,
    openExternalLink,
    resetTerminalDefaults,
    resetBrowserDefaults,
    updateKeymap,
    resetKeymapAction,
    resetAllKeymaps,
    applyKeymapPreset,
    addIgnorePattern,
    removeIgnorePattern,
    resetIgnorePatterns,
    getMatchedIgnorePattern,
    isPatternIgnored,
  }
})
