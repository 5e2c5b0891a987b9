// The keymap engine: the configurable keyboard actions, their defaults and presets, the text form of
// a shortcut and how a key event matches it, the recorder that turns a key press into a shortcut,
// which targets take typed text, and the registry through which a view hands an action to the shell.
//
// A shortcut text is parts joined by "+": modifier words (Ctrl/Control, Alt, Shift, Meta/Cmd/Command,
// in any case) and exactly one key. It names the complete set of modifiers that must be held. The
// user's current map from action id to shortcut lives in the `settings` store; everything here takes
// that map or one shortcut as an argument.

export type KeymapCategory = 'view' | 'connections' | 'fileManager'

export type KeymapActionId =
  | 'openKeymap'
  | 'toggleView'
  | 'switchToTerminal'
  | 'switchToFiles'
  | 'nextSession'
  | 'prevSession'
  | 'togglePane'
  | 'editPath'
  | 'refresh'
  | 'transferCopy'
  | 'transferMove'
  | 'newFolder'
  | 'deleteFiles'
  | 'navBack'
  | 'navForward'
  | 'navUp'

export interface KeymapAction {
  id: KeymapActionId
  title: string
  description: string
  category: KeymapCategory
  defaultShortcut: string
}

// A map from action id to shortcut text; entries for ids this build does not know are kept.
export type Keymap = Record<string, string>

export interface KeymapPreset {
  id: string
  name: string
  description: string
  keymaps: Keymap
}

export interface ShortcutCapture {
  shortcut: string | null
  isModifierOnly: boolean
  display: string
}

// What the engine reads of a key event.
export interface KeyEventLike {
  key?: string
  code?: string
  keyCode?: number
  ctrlKey: boolean
  altKey: boolean
  shiftKey: boolean
  metaKey: boolean
}

const GRAVE = '`'

export const keymapActions: readonly KeymapAction[] = [
  {
    id: 'openKeymap',
    title: 'Open Settings / Keymaps',
    description: 'Open Settings dialog from anywhere (Ctrl+Shift+P or Ctrl+,)',
    category: 'view',
    defaultShortcut: 'Ctrl+Shift+P',
  },
  {
    id: 'toggleView',
    title: 'Toggle Terminal / Files',
    description: 'Quickly toggle between active SSH terminal and SFTP/FTP file manager',
    category: 'view',
    defaultShortcut: `Ctrl+${GRAVE}`,
  },
  {
    id: 'switchToTerminal',
    title: 'Switch to Terminal',
    description: 'Directly focus and open the interactive SSH shell',
    category: 'view',
    defaultShortcut: 'Alt+1',
  },
  {
    id: 'switchToFiles',
    title: 'Switch to Files',
    description: 'Directly open the SFTP / FTP file browser',
    category: 'view',
    defaultShortcut: 'Alt+2',
  },
  {
    id: 'nextSession',
    title: 'Next Connection Tab',
    description: 'Switch to the next active connection tab (e.g. Ctrl+Tab)',
    category: 'connections',
    defaultShortcut: 'Ctrl+Tab',
  },
  {
    id: 'prevSession',
    title: 'Previous Connection Tab',
    description: 'Switch to the previous active connection tab (e.g. Ctrl+Shift+Tab)',
    category: 'connections',
    defaultShortcut: 'Ctrl+Shift+Tab',
  },
  {
    id: 'togglePane',
    title: 'Switch Active Pane (Tab)',
    description: 'Toggle active focus between Local and Remote file browser panes',
    category: 'fileManager',
    defaultShortcut: 'Tab',
  },
  {
    id: 'editPath',
    title: 'Focus Address Bar / Breadcrumbs',
    description: 'Jump to breadcrumb path bar and select full path for direct typing (Ctrl+L)',
    category: 'fileManager',
    defaultShortcut: 'Ctrl+L',
  },
  {
    id: 'refresh',
    title: 'Refresh Directory Listing (F5)',
    description: 'Reload file list from disk or remote server (F5, Ctrl+R, or Ctrl+F5 for both)',
    category: 'fileManager',
    defaultShortcut: 'F5',
  },
  {
    id: 'transferCopy',
    title: 'Copy / Transfer to Other Pane (Alt+F5)',
    description: 'Upload local files or download remote files to opposite pane',
    category: 'fileManager',
    defaultShortcut: 'Alt+F5',
  },
  {
    id: 'transferMove',
    title: 'Move to Other Pane (F6)',
    description: 'Transfer selected files to opposite pane and delete from source',
    category: 'fileManager',
    defaultShortcut: 'F6',
  },
  {
    id: 'newFolder',
    title: 'New Folder (F7)',
    description: 'Create a new directory in the active pane',
    category: 'fileManager',
    defaultShortcut: 'F7',
  },
  {
    id: 'deleteFiles',
    title: 'Delete Selected (F8 / Delete)',
    description: 'Delete selected files or folders in the active pane',
    category: 'fileManager',
    defaultShortcut: 'F8',
  },
  {
    id: 'navBack',
    title: 'Navigate Back (Alt+Left)',
    description: 'Go to previously visited folder in active pane',
    category: 'fileManager',
    defaultShortcut: 'Alt+Left',
  },
  {
    id: 'navForward',
    title: 'Navigate Forward (Alt+Right)',
    description: 'Go to next visited folder in active pane history',
    category: 'fileManager',
    defaultShortcut: 'Alt+Right',
  },
  {
    id: 'navUp',
    title: 'Go to Parent Directory (Backspace)',
    description: 'Navigate up to the containing parent folder (..)',
    category: 'fileManager',
    defaultShortcut: 'Backspace',
  },
]

export const defaultKeymaps: Readonly<Keymap> = Object.freeze(
  Object.fromEntries(keymapActions.map((action) => [action.id, action.defaultShortcut])),
)

export const fileManagerActions: readonly KeymapActionId[] = [
  'togglePane',
  'editPath',
  'refresh',
  'transferCopy',
  'transferMove',
  'newFolder',
  'deleteFiles',
  'navBack',
  'navForward',
  'navUp',
]

export const keymapPresets: readonly KeymapPreset[] = [
  {
    id: 'default',
    name: 'Modern (Default)',
    description: 'F5 refresh, Ctrl+Tab for tabs, Tab for pane toggle, F6-F8 dual-pane shortcuts',
    keymaps: { ...defaultKeymaps },
  },
  {
    id: 'alt',
    name: 'Alt-Based',
    description: 'Alt+T view toggle, Tab for pane toggle, F5 refresh, F6-F8 dual-pane shortcuts',
    keymaps: { ...defaultKeymaps, toggleView: 'Alt+T' },
  },
  {
    id: 'function',
    name: 'Function Keys',
    description: 'F4 view toggle, F1 terminal, F3 files, F5 refresh, Tab for pane toggle',
    keymaps: { ...defaultKeymaps, toggleView: 'F4', switchToTerminal: 'F1', switchToFiles: 'F3' },
  },
]

// The order in which `findKeymapAction` tries the actions: the earlier one wins a shared shortcut.
const MATCH_ORDER: readonly KeymapActionId[] = [
  'openKeymap',
  'prevSession',
  'nextSession',
  'toggleView',
  'switchToTerminal',
  'switchToFiles',
  'editPath',
  'refresh',
  'navBack',
  'navForward',
  'navUp',
  'transferCopy',
  'transferMove',
  'newFolder',
  'deleteFiles',
  'togglePane',
]

export function isFileManagerAction(id: string): boolean {
  return (fileManagerActions as readonly string[]).includes(id)
}

const KEY_ALIASES: Record<string, string> = {
  [GRAVE]: GRAVE,
  backquote: GRAVE,
  '~': GRAVE,
  dead: GRAVE,
  esc: 'escape',
  escape: 'escape',
  pagedown: 'pagedown',
  pgdn: 'pagedown',
  pageup: 'pageup',
  pgup: 'pageup',
  left: 'arrowleft',
  arrowleft: 'arrowleft',
  right: 'arrowright',
  arrowright: 'arrowright',
  up: 'arrowup',
  arrowup: 'arrowup',
  down: 'arrowdown',
  arrowdown: 'arrowdown',
  comma: ',',
  ',': ',',
}

export function normalizeKeyName(name: string): string {
  const lowered = name.trim().toLowerCase()
  return Object.prototype.hasOwnProperty.call(KEY_ALIASES, lowered) ? KEY_ALIASES[lowered] : lowered
}

interface ParsedShortcut {
  ctrl: boolean
  alt: boolean
  shift: boolean
  meta: boolean
  keys: string[]
}

function parseShortcut(shortcut: string): ParsedShortcut {
  const parsed: ParsedShortcut = { ctrl: false, alt: false, shift: false, meta: false, keys: [] }
  for (const raw of shortcut.split('+')) {
    const part = raw.trim()
    switch (part.toLowerCase()) {
      case 'ctrl':
      case 'control':
        parsed.ctrl = true
        break
      case 'alt':
        parsed.alt = true
        break
      case 'shift':
        parsed.shift = true
        break
      case 'meta':
      case 'cmd':
      case 'command':
        parsed.meta = true
        break
      default:
        parsed.keys.push(part)
    }
  }
  return parsed
}

// Legacy key codes that identify a key on layouts where `key` and `code` say something else.
const LEGACY_KEY_CODES: ReadonlyArray<[number, string]> = [
  [192, GRAVE],
  [188, ','],
  [9, 'tab'],
  [49, '1'],
  [50, '2'],
]

export function matchesShortcut(event: KeyEventLike, shortcut: string | null | undefined): boolean {
  if (!shortcut || !shortcut.trim()) return false
  const wanted = parseShortcut(shortcut)
  if (
    event.ctrlKey !== wanted.ctrl ||
    event.altKey !== wanted.alt ||
    event.shiftKey !== wanted.shift ||
    event.metaKey !== wanted.meta
  )
    return false
  if (wanted.keys.length !== 1) return false
  const w = normalizeKeyName(wanted.keys[0])
  if (!w) return false
  const k = normalizeKeyName(event.key ?? '')
  const c = normalizeKeyName(event.code ?? '')
  if (k === w || c === w) return true
  if (c.startsWith('digit') && c.slice('digit'.length) === w) return true
  if (c.startsWith('key') && c.slice('key'.length) === w) return true
  return LEGACY_KEY_CODES.some(([code, name]) => event.keyCode === code && w === name)
}

export function findKeymapAction(event: KeyEventLike, keymap: Keymap = defaultKeymaps): KeymapActionId | null {
  for (const id of MATCH_ORDER) {
    const shortcut = keymap[id]
    if (shortcut && matchesShortcut(event, shortcut)) return id
  }
  return null
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta'])
const ARROWS: Record<string, string> = { ArrowLeft: 'Left', ArrowRight: 'Right', ArrowUp: 'Up', ArrowDown: 'Down' }

function recordedKeyName(event: KeyEventLike): string {
  const key = event.key ?? ''
  const code = event.code ?? ''
  if (code === 'Backquote' || key === GRAVE || key === '~' || event.keyCode === 192) return GRAVE
  if (code.startsWith('Digit')) return code.slice('Digit'.length)
  if (code.startsWith('Key')) return code.slice('Key'.length).toUpperCase()
  if (key === ' ' || code === 'Space') return 'Space'
  for (const [name, short] of Object.entries(ARROWS)) if (key === name || code === name) return short
  for (const name of ['Backspace', 'Tab']) if (key === name || code === name) return name
  if (code === 'Comma' || key === ',') return ','
  if (key.length === 1 || /^F([1-9]|1[0-2])$/i.test(key)) return key.toUpperCase()
  return key
}

export function shortcutFromKeyEvent(event: KeyEventLike): ShortcutCapture {
  const modifiers: string[] = []
  if (event.ctrlKey) modifiers.push('Ctrl')
  if (event.altKey) modifiers.push('Alt')
  if (event.shiftKey) modifiers.push('Shift')
  if (event.metaKey) modifiers.push('Cmd')
  if (MODIFIER_KEYS.has(event.key ?? '')) {
    return { shortcut: null, isModifierOnly: true, display: modifiers.length ? `${modifiers.join('+')}+...` : '' }
  }
  const shortcut = [...modifiers, recordedKeyName(event)].join('+')
  return { shortcut, isModifierOnly: false, display: shortcut }
}

export function splitShortcut(shortcut: string | null | undefined): string[] {
  if (!shortcut) return []
  return shortcut.split('+').map((part) => part.trim())
}

// The terminal widget (xterm.js) and the code editor (CodeMirror) mark their elements with these.
const TERMINAL_ROOT = '.xterm'
const TERMINAL_INPUT = 'xterm-helper-textarea'
const CODE_EDITOR_ROOT = '.cm-editor'
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'range', 'reset'])

export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false
  const element = target as HTMLElement
  if (element.classList.contains(TERMINAL_INPUT) || element.closest(TERMINAL_ROOT)) return false
  const tag = element.tagName.toLowerCase()
  if (tag === 'textarea') return true
  if (tag === 'input') return !NON_TEXT_INPUTS.has((element as HTMLInputElement).type.toLowerCase())
  return element.isContentEditable || element.closest(CODE_EDITOR_ROOT) !== null
}

// True when the target lies inside the code editor widget.
export function isInCodeEditor(target: EventTarget | null | undefined): boolean {
  return !!target && typeof (target as Element).closest === 'function' && (target as Element).closest(CODE_EDITOR_ROOT) !== null
}

export type KeymapListener = (action: string) => void

const listeners = new Set<KeymapListener>()

export function onKeymapAction(listener: KeymapListener): () => void {
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

export function emitKeymapAction(action: string): void {
  for (const listener of [...listeners]) {
    try {
      listener(action)
    } catch (error) {
      console.error('Error in keymap listener:', error)
    }
  }
}
