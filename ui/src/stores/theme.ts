// The colour themes: the built-in ones, those the user imported, and the current choice, which is
// applied to the page at once and again whenever it changes.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { invoke } from '../bridge'
import { builtInThemes } from '../lib/builtinThemes'
import {
  applyThemeToDom,
  isLightTheme,
  isStorableTheme,
  parseThemeJson,
  themeExportFileName,
  themeExportJson,
  type ThemeExportResult,
  type ThemeImportResult,
  type ThemeRecord,
} from '../lib/themes'
import { readStored, writeStored } from '../lib/storage'

export const THEME_ID_KEY = 'velmoxia_theme_id'
export const CUSTOM_THEMES_KEY = 'velmoxia_custom_themes'

function loadCustomThemes(): ThemeRecord[] {
  const raw = readStored(CUSTOM_THEMES_KEY)
  if (!raw) return []
  try {
    const parsed: unknown = JSON.parse(raw)
    return Array.isArray(parsed) ? parsed.filter(isStorableTheme) : []
  } catch (error) {
    console.warn('Failed to load custom themes from localStorage:', error)
    return []
  }
}

// Offers the text as a file download of the page (the window saves it to the Downloads folder).
function downloadText(fileName: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }))
  try {
    const link = document.createElement('a')
    link.href = url
    link.download = fileName
    link.style.display = 'none'
    document.body.appendChild(link)
    link.click()
    link.remove()
  } finally {
    URL.revokeObjectURL(url)
  }
}

export const useThemeStore = defineStore('theme', () => {
  const customThemes = ref<ThemeRecord[]>(loadCustomThemes())
  const currentThemeId = ref(readStored(THEME_ID_KEY) || 'default')

  const allThemes = computed<ThemeRecord[]>(() => [...builtInThemes, ...customThemes.value])
  const currentTheme = computed<ThemeRecord>(
    () => allThemes.value.find((theme) => theme.id === currentThemeId.value) ?? builtInThemes[0],
  )
  const isCurrentThemeLight = computed(() => isLightTheme(currentTheme.value))

  watch(
    currentTheme,
    (theme) => {
      applyThemeToDom(theme)
      // An id that names no theme (a deleted import) gives way to the theme actually shown.
      currentThemeId.value = theme.id
      writeStored(THEME_ID_KEY, theme.id)
    },
    { immediate: true },
  )
  watch(customThemes, (themes) => writeStored(CUSTOM_THEMES_KEY, JSON.stringify(themes)), { deep: true })

  function setTheme(id: string) {
    const theme = allThemes.value.find((candidate) => candidate.id === id)
    if (!theme) return
    currentThemeId.value = id
    applyThemeToDom(theme)
  }

  function importThemeFromJson(json: string): ThemeImportResult {
    const parsed = parseThemeJson(json)
    if ('error' in parsed) return { success: false, message: parsed.error }
    const { theme } = parsed
    customThemes.value = [...customThemes.value.filter((existing) => existing.id !== theme.id), theme]
    setTheme(theme.id)
    return { success: true, message: `Theme "${theme.name}" loaded successfully!`, themeId: theme.id }
  }

  function deleteCustomTheme(id: string) {
    const wasCurrent = currentThemeId.value === id && customThemes.value.some((theme) => theme.id === id)
    customThemes.value = customThemes.value.filter((theme) => theme.id !== id)
    if (wasCurrent) setTheme('default')
  }

  // The text of a theme file the user picks in the desktop's open dialog: null when cancelled. An
  // empty text (or a failure, thrown) leaves it to the caller to offer the page's own file chooser.
  async function pickThemeFile(): Promise<string | null> {
    const text = await invoke<string | null>('pick_and_read_file', {
      filterName: 'JSON Files (*.json)',
      filterExt: 'json',
    })
    return typeof text === 'string' ? text : null
  }

  async function exportThemeJson(theme: ThemeRecord): Promise<ThemeExportResult> {
    const content = themeExportJson(theme)
    const fileName = themeExportFileName(theme)
    try {
      const path = await invoke<string | null>('save_file_dialog', {
        defaultName: fileName,
        content,
        filterName: 'JSON Files (*.json)',
        filterExt: 'json',
      })
      if (!path) return { success: false, message: 'Export cancelled' }
      return { success: true, message: `Theme "${theme.name}" exported to ${path}`, path }
    } catch (error) {
      console.warn('Native save dialog failed or unavailable, falling back to browser download:', error)
    }
    try {
      downloadText(fileName, content)
      return { success: true, message: `Theme "${theme.name}" exported as ${fileName}` }
    } catch (error) {
      return { success: false, message: `Failed to export theme: ${(error as Error)?.message ?? String(error)}` }
    }
  }

  return {
    allThemes,
    customThemes,
    currentThemeId,
    currentTheme,
    isCurrentThemeLight,
    setTheme,
    importThemeFromJson,
    deleteCustomTheme,
    exportThemeJson,
    pickThemeFile,
    applyThemeToDom,
    isLightTheme,
  }
})
