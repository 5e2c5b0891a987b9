// The built-in editor's look, taken from the current theme: the widget's colours, the gutter, the
// selection, search matches, the Vim panel and the syntax colours from the terminal palette.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language'
import type { Extension } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { tags as t } from '@lezer/highlight'
import type { ThemeRecord } from './themes'

export const DEFAULT_EDITOR_FONT = '"JetBrains Mono", ui-monospace, monospace'

export interface LookOptions {
  theme: ThemeRecord
  isLight: boolean
  fontSize?: number | null
  fontFamily?: string | null
}

// The first colour the theme defines among the named ones ("ui." names the interface palette).
function pick(theme: ThemeRecord, ...names: string[]): string | undefined {
  for (const name of names) {
    const [palette, key] = name.startsWith('ui.') ? [theme.ui as Record<string, string>, name.slice(3)] : [theme.terminal as Record<string, string>, name]
    const value = palette?.[key]
    if (value) return value
  }
  return undefined
}

export function editorLook({ theme, isLight, fontSize, fontFamily }: LookOptions): Extension {
  const ui = theme.ui
  const font = fontFamily || DEFAULT_EDITOR_FONT
  const cursor = pick(theme, 'cursor', 'ui.accent') ?? '#38bdf8'
  const selection = pick(theme, 'selectionBackground') ?? (isLight ? 'rgba(99, 102, 241, 0.2)' : 'rgba(99, 102, 241, 0.3)')
  const focusedSelection = pick(theme, 'selectionBackground') ?? (isLight ? 'rgba(99, 102, 241, 0.28)' : 'rgba(99, 102, 241, 0.38)')
  const view = EditorView.theme(
    {
      '&': {
        fontSize: `${fontSize || 13}px`,
        backgroundColor: ui.bgPane,
        color: pick(theme, 'foreground', 'ui.textMain') ?? null,
        height: '100%',
      },
      '.cm-scroller': { fontFamily: font, lineHeight: '1.55' },
      '.cm-content': { padding: '10px 0', caretColor: cursor },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: cursor, borderLeftWidth: '2px' },
      '.cm-gutters': { backgroundColor: ui.bgPane, color: ui.textMuted, borderRight: `1px solid ${ui.border}`, paddingRight: '8px' },
      '.cm-activeLineGutter': { color: ui.accent, fontWeight: 'bold', backgroundColor: 'transparent' },
      '.cm-foldGutter .cm-gutterElement': { color: ui.textMuted },
      '.cm-activeLine': { backgroundColor: ui.bgHover || (isLight ? 'rgba(0, 0, 0, 0.04)' : 'rgba(255, 255, 255, 0.04)') },
      '.cm-selectionBackground, ::selection': { backgroundColor: `${selection} !important` },
      '&.cm-focused .cm-selectionBackground, &.cm-focused ::selection': { backgroundColor: `${focusedSelection} !important` },
      '.cm-searchMatch': { backgroundColor: 'rgba(234, 179, 8, 0.3)', outline: '1px solid rgba(234, 179, 8, 0.5)' },
      '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: 'rgba(234, 179, 8, 0.5)' },
      '.cm-vim-panel': { backgroundColor: ui.bgHeader, fontFamily: font, fontSize: '12px', minHeight: '28px', padding: '4px 8px' },
      '.cm-vim-panel input': { color: ui.accent },
      '.cm-fat-cursor': { background: `color-mix(in srgb, ${cursor} 75%, transparent) !important`, color: 'inherit !important' },
      '&:not(.cm-focused) .cm-fat-cursor': { background: 'none !important', outline: `solid 1px ${cursor} !important` },
      '.cm-scroller::-webkit-scrollbar': { width: '8px', height: '8px' },
      '.cm-scroller::-webkit-scrollbar-track': { background: 'transparent' },
      '.cm-scroller::-webkit-scrollbar-thumb': { background: ui.border, borderRadius: '4px' },
      '.cm-scroller::-webkit-scrollbar-thumb:hover': { background: ui.bgHover },
    },
    { dark: !isLight },
  )
  return [view, syntaxHighlighting(syntaxColours(theme))]
}

export function syntaxColours(theme: ThemeRecord): HighlightStyle {
  const c = (...names: string[]) => pick(theme, ...names)
  return HighlightStyle.define([
    { tag: [t.keyword, t.modifier], color: c('magenta', 'ui.accent'), fontWeight: '600' },
    { tag: [t.name, t.deleted, t.character, t.macroName], color: c('foreground', 'ui.textMain') },
    { tag: [t.propertyName], color: c('cyan', 'brightCyan', 'ui.accentSecondary') },
    { tag: [t.function(t.variableName), t.function(t.propertyName), t.labelName], color: c('blue', 'brightBlue', 'ui.accentSecondary') },
    { tag: [t.color, t.constant(t.name), t.standard(t.name)], color: c('yellow', 'brightYellow') },
    { tag: [t.definition(t.name), t.separator], color: c('cyan', 'ui.accent') },
    { tag: [t.typeName, t.className, t.number, t.changed, t.annotation, t.self, t.namespace], color: c('yellow', 'brightYellow') },
    { tag: [t.operator, t.operatorKeyword, t.url, t.escape, t.regexp], color: c('cyan', 'ui.accentSecondary') },
    { tag: [t.meta, t.comment], color: c('brightBlack', 'ui.textMuted'), fontStyle: 'italic' },
    { tag: t.strong, fontWeight: 'bold' },
    { tag: t.emphasis, fontStyle: 'italic' },
    { tag: t.strikethrough, textDecoration: 'line-through' },
    { tag: t.link, color: c('ui.accent'), textDecoration: 'underline' },
    { tag: t.heading, color: c('red', 'ui.accent'), fontWeight: 'bold' },
    { tag: [t.atom, t.bool, t.special(t.variableName)], color: c('brightMagenta', 'magenta') },
    { tag: [t.processingInstruction, t.string, t.special(t.string), t.inserted], color: c('green', 'brightGreen') },
    { tag: t.invalid, color: c('red') ?? '#ff5555' },
  ])
}
