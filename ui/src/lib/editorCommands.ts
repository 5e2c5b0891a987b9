// The built-in editor's pure rules: the Vim Ex commands it adds, the language label of a file name,
// the place of its context menu and the check that bytes are UTF-8 text.
import { LanguageDescription } from '@codemirror/language'
import { languages } from '@codemirror/language-data'

export type EditorAction = 'save' | 'saveAndClose' | 'closeRequest' | 'forceClose'

// Ex commands as the Vim bindings register them: the full name and the shortest prefix that calls it.
export const VIM_EX_COMMANDS: ReadonlyArray<{ name: string; prefix: string; action: EditorAction }> = [
  { name: 'write', prefix: 'w', action: 'save' },
  { name: 'wq', prefix: 'wq', action: 'saveAndClose' },
  { name: 'x', prefix: 'x', action: 'saveAndClose' },
  { name: 'quit', prefix: 'q', action: 'closeRequest' },
]

// The Vim bindings read ":q!" as the command "q" with the argument "!": that one closes at once.
export function vimExAction(action: EditorAction, argString: string | undefined): EditorAction {
  return action === 'closeRequest' && (argString ?? '').trim() === '!' ? 'forceClose' : action
}

// Shown while a file whose bytes are not UTF-8 is open; saving is refused.
export const NOT_UTF8_NOTICE =
  'This file is not valid UTF-8 text. It is open read-only: saving it would replace every byte that cannot be read as text.'

export const PLAIN_TEXT = 'Plain Text'

// The catalogue entry for a file name: a whole-name pattern wins, else the extension after the last dot.
export function findLanguage(fileName: string): LanguageDescription | null {
  if (!fileName) return null
  return LanguageDescription.matchFilename(languages, fileName)
}

export function languageLabel(fileName: string): string {
  return findLanguage(fileName)?.name ?? PLAIN_TEXT
}

const MENU_WIDTH = 220
const MENU_HEIGHT = 330
const MENU_MARGIN = 12

// Keeps the context menu inside the window.
export function contextMenuPosition(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(MENU_MARGIN, Math.min(x, width - MENU_WIDTH - MENU_MARGIN)),
    y: Math.max(MENU_MARGIN, Math.min(y, height - MENU_HEIGHT - MENU_MARGIN)),
  }
}

export function isValidUtf8(bytes: Uint8Array): boolean {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes)
    return true
  } catch {
    return false
  }
}
