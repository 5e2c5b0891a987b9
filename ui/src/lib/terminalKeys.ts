// Which key presses in the terminal belong to the page rather than to the remote shell. A key bound
// to a global action (switch view, cycle sessions, Settings) is taken from the terminal; a key bound
// to a file-manager action (F5, Alt+Left, Backspace …) only means something in the file browser, so
// the shell still gets it. Backspace, Enter and a plain Tab always reach the shell, whatever the
// keymap says, or the command line would become unusable.
import { findKeymapAction, isFileManagerAction, type Keymap, type KeyEventLike, type KeymapActionId } from './keymap'

export interface TerminalKeyEvent extends KeyEventLike {
  type: string
}

const ALWAYS_TO_SHELL = new Set(['Backspace', 'Enter'])

// The global action the key stands for when the terminal must not see it, else null.
export function terminalKeyAction(event: TerminalKeyEvent, keymaps: Keymap): KeymapActionId | null {
  if (event.type !== 'keydown') return null
  const key = event.key ?? ''
  if (ALWAYS_TO_SHELL.has(key) || (key === 'Tab' && !event.ctrlKey)) return null
  const action = findKeymapAction(event, keymaps)
  return action && !isFileManagerAction(action) ? action : null
}
