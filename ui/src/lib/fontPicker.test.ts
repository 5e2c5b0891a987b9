import { describe, expect, it } from 'vitest'
import { fontListFor, fontPickerEntries, primaryFontFamily, showsFontSearch, type FontPickerKind } from './fontPicker'
import type { SystemFont } from '../stores/settings'

const font = (name: string, is_monospace = false): SystemFont => ({ name, is_monospace })
const FONTS = [
  font('Fira Code', true),
  font('Arial'),
  font('DejaVu Sans Mono', true),
  font('Noto Sans CJK'),
  font('Gentium'),
  font('Ubuntu Mono', true),
  font('Cantarell'),
]
const PRESETS = [
  { label: 'JetBrains Mono', value: '"JetBrains Mono", ui-monospace, monospace' },
  { label: 'Consolas', value: "'Consolas', monospace" },
]

describe('primaryFontFamily', () => {
  it.each([
    ['"JetBrains Mono", ui-monospace, monospace', 'JetBrains Mono'],
    ["  'Fira Code' , monospace", 'Fira Code'],
    ['Inter', 'Inter'],
    ['" Spaced " , x', 'Spaced'],
    ['""Twice"", x', '"Twice"'],
    ['', ''],
    [', monospace', ''],
  ])('%j → %j', (list, primary) => expect(primaryFontFamily(list)).toBe(primary))
})

describe('fontListFor', () => {
  it.each<[string, FontPickerKind, string]>([
    ['Fira Code', 'terminal', '"Fira Code", monospace'],
    ['Fira Code', 'browser', '"Fira Code", monospace'],
    ['Arial', 'terminal', 'Arial, sans-serif'],
    ['Not Installed', 'terminal', '"Not Installed", monospace'],
    ['Not Installed', 'browser', '"Not Installed", sans-serif'],
    // Only the exact name counts as installed.
    ['fira code', 'browser', '"fira code", sans-serif'],
  ])('%s in the %s picker → %s', (name, kind, list) => expect(fontListFor(name, kind, FONTS)).toBe(list))
})

describe('fontPickerEntries', () => {
  const labels = (kind: FontPickerKind, fonts: SystemFont[], list: string, query = '') => {
    const entries = fontPickerEntries(kind, fonts, list, query, PRESETS)
    return {
      current: entries.current?.label ?? null,
      presets: entries.presets.map((preset) => preset.value),
      groups: entries.groups.map((group) => [group.label, group.fonts.map((entry) => entry.name)]),
    }
  }

  it('groups the terminal picker into monospace and the rest, in list order', () => {
    expect(labels('terminal', FONTS, '"Fira Code", monospace')).toEqual({
      current: null,
      presets: [],
      groups: [
        ['Monospace & Coding Fonts (3)', ['Fira Code', 'DejaVu Sans Mono', 'Ubuntu Mono']],
        ['All Other System Fonts (4)', ['Arial', 'Noto Sans CJK', 'Gentium', 'Cantarell']],
      ],
    })
  })

  it('puts recommended interface fonts first in the file-list picker; a monospace "Ubuntu" is not one', () => {
    expect(labels('browser', FONTS, 'arial, sans-serif').groups).toEqual([
      ['Recommended UI Fonts (3)', ['Arial', 'Noto Sans CJK', 'Cantarell']],
      ['Monospace Fonts (3)', ['Fira Code', 'DejaVu Sans Mono', 'Ubuntu Mono']],
      ['All Other Fonts (1)', ['Gentium']],
    ])
  })

  it('offers the current family first when it is not installed, ignoring case', () => {
    expect(labels('terminal', FONTS, '"My Font", monospace').current).toBe('Current: My Font')
    expect(labels('terminal', FONTS, '"FIRA CODE", monospace').current).toBeNull()
    expect(labels('terminal', FONTS, '').current).toBeNull()
  })

  it('offers the presets only while no fonts are installed, with their primary family as value', () => {
    expect(labels('terminal', [], 'Menlo, monospace')).toEqual({ current: 'Current: Menlo', presets: ['JetBrains Mono', 'Consolas'], groups: [] })
  })

  it('filters the groups by the trimmed, lower-cased search text, never the current entry', () => {
    expect(labels('terminal', FONTS, 'Nowhere, monospace', '  SANS ')).toEqual({
      current: 'Current: Nowhere',
      presets: [],
      groups: [
        ['Monospace & Coding Fonts (1)', ['DejaVu Sans Mono']],
        ['All Other System Fonts (1)', ['Noto Sans CJK']],
      ],
    })
    expect(labels('browser', FONTS, 'Arial', 'zzz').groups).toEqual([])
  })
})

describe('showsFontSearch', () => {
  it.each([
    [0, false],
    [15, false],
    [16, true],
  ])('%i installed fonts → %s', (count, shown) =>
    expect(showsFontSearch(Array.from({ length: count }, (_, i) => font(`F${i}`)))).toBe(shown),
  )
})
