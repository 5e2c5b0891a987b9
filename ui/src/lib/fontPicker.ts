// The font pickers of the Settings dialog: which entries the drop-down offers for a font list, how a
// picked family becomes the stored font list, and when the search box shows.
import type { FontPreset, SystemFont } from '../stores/settings'

export type FontPickerKind = 'terminal' | 'browser'

export interface FontOption {
  label: string
  value: string
}

export interface FontGroup {
  label: string
  fonts: SystemFont[]
}

export interface FontPickerEntries {
  current: FontOption | null
  presets: FontOption[]
  groups: FontGroup[]
}

// Above this many installed fonts the picker offers a search box.
export const FONT_SEARCH_THRESHOLD = 15

// Words that mark a family as a good interface font in the file-list picker.
const RECOMMENDED_UI_WORDS = [
  'inter',
  'segoe ui',
  'system-ui',
  'roboto',
  'arial',
  'helvetica',
  'sf pro',
  'cantarell',
  'ubuntu',
  'noto sans',
  'calibri',
]

// The first family of a CSS font list, without its quotes.
export function primaryFontFamily(fontList: string): string {
  let first = fontList.split(',')[0].trim()
  if (first.startsWith('"') || first.startsWith("'")) first = first.slice(1)
  if (first.endsWith('"') || first.endsWith("'")) first = first.slice(0, -1)
  return first.trim()
}

export function showsFontSearch(fonts: readonly SystemFont[]): boolean {
  return fonts.length > FONT_SEARCH_THRESHOLD
}

// The font list stored for a picked family name.
export function fontListFor(name: string, kind: FontPickerKind, fonts: readonly SystemFont[]): string {
  const installed = fonts.find((font) => font.name === name)
  const monospace = installed ? installed.is_monospace : kind === 'terminal'
  const family = name.includes(' ') ? `"${name}"` : name
  return `${family}, ${monospace ? 'monospace' : 'sans-serif'}`
}

export function fontPickerEntries(
  kind: FontPickerKind,
  fonts: readonly SystemFont[],
  fontList: string,
  query: string,
  presets: readonly FontPreset[],
): FontPickerEntries {
  const primary = primaryFontFamily(fontList)
  const lowered = primary.toLowerCase()
  const current =
    primary && !fonts.some((font) => font.name.toLowerCase() === lowered)
      ? { label: `Current: ${primary}`, value: primary }
      : null
  const presetOptions =
    fonts.length === 0 ? presets.map((preset) => ({ label: preset.label, value: primaryFontFamily(preset.value) })) : []

  const needle = query.trim().toLowerCase()
  const shown = fonts.filter((font) => !needle || font.name.toLowerCase().includes(needle))
  const mono = shown.filter((font) => font.is_monospace)
  const others = shown.filter((font) => !font.is_monospace)
  const group = (label: string, list: SystemFont[]): FontGroup => ({ label: `${label} (${list.length})`, fonts: list })

  let groups: FontGroup[]
  if (kind === 'terminal') {
    groups = [group('Monospace & Coding Fonts', mono), group('All Other System Fonts', others)]
  } else {
    const isRecommended = (font: SystemFont) => {
      const name = font.name.toLowerCase()
      return RECOMMENDED_UI_WORDS.some((word) => name.includes(word))
    }
    groups = [
      group('Recommended UI Fonts', others.filter(isRecommended)),
      group('Monospace Fonts', mono),
      group('All Other Fonts', others.filter((font) => !isRecommended(font))),
    ]
  }
  return { current, presets: presetOptions, groups: groups.filter((entry) => entry.fonts.length > 0) }
}
