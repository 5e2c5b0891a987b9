// What the application shell does with a key press it sees first (window, capture phase): toggle the
// Settings dialog, carry out a global action, or leave the key to the focused element and the views.
import {
  findKeymapAction,
  isEditableTarget,
  isFileManagerAction,
  matchesShortcut,
  type Keymap,
  type KeyEventLike,
  type KeymapActionId,
} from './keymap'

export type ShellView = 'terminal' | 'sftp'

export interface ShellKeyContext {
  activeTab: ShellView
  keymaps: Keymap
  isSettingsOpen: boolean
  isConnectionManagerShown: boolean
  isVaultModalShown: boolean
}

export type ShellKeyEffect = { kind: 'toggleSettings' } | { kind: 'dispatch'; action: KeymapActionId } | null

export interface ShellKeyDecision {
  preventDefault: boolean
  stopPropagation: boolean
  effect: ShellKeyEffect
}

export interface ShellKeyEvent extends KeyEventLike {
  target?: EventTarget | null
}

const isKeyP = (e: ShellKeyEvent) => (e.key ?? '').toLowerCase() === 'p' || e.code === 'KeyP'
const isComma = (e: ShellKeyEvent) => e.key === ',' || e.code === 'Comma'

// Ctrl or Cmd with Shift+P, or with ",": these open and close Settings whatever the keymap says.
function isBuiltInSettingsToggle(e: ShellKeyEvent): boolean {
  const command = e.ctrlKey || e.metaKey
  if (!command || e.altKey) return false
  return (e.shiftKey && isKeyP(e)) || (!e.shiftKey && isComma(e))
}

export function decideShellKey(e: ShellKeyEvent, ctx: ShellKeyContext): ShellKeyDecision {
  // Ctrl+P would open the web view's print dialog; in the terminal it belongs to the remote shell.
  const preventPrint = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && isKeyP(e) && ctx.activeTab !== 'terminal'
  const leave: ShellKeyDecision = { preventDefault: preventPrint, stopPropagation: false, effect: null }

  if (matchesShortcut(e, ctx.keymaps.openKeymap) || isBuiltInSettingsToggle(e)) {
    return { preventDefault: true, stopPropagation: true, effect: { kind: 'toggleSettings' } }
  }
  if (ctx.isConnectionManagerShown || ctx.isSettingsOpen || ctx.isVaultModalShown) return leave
  if (isEditableTarget(e.target) && !(e.ctrlKey && e.key === 'Tab')) return leave
  if (ctx.activeTab === 'sftp' && (e.key === 'F2' || (e.key === 'Tab' && !e.ctrlKey))) return leave

  const action = findKeymapAction(e, ctx.keymaps)
  if (!action || isFileManagerAction(action)) return leave
  return { preventDefault: true, stopPropagation: true, effect: { kind: 'dispatch', action } }
}
