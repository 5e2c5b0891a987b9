import { describe, expect, it } from 'vitest'
import { defaultKeymaps } from './keymap'
import { decideShellKey, type ShellKeyContext, type ShellKeyEvent } from './shellKeys'

type Mods = { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean }
const press = (key: string, code: string, mods: Mods = {}, target: EventTarget | null = document.body): ShellKeyEvent => ({
  key,
  code,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: !!mods.meta,
  target,
})

const context = (overrides: Partial<ShellKeyContext> = {}): ShellKeyContext => ({
  activeTab: 'terminal',
  keymaps: { ...defaultKeymaps },
  isSettingsOpen: false,
  isConnectionManagerShown: false,
  isVaultModalShown: false,
  ...overrides,
})

const textField = () => {
  const input = document.createElement('input')
  input.type = 'text'
  return input
}

const TOGGLE = { preventDefault: true, stopPropagation: true, effect: { kind: 'toggleSettings' } }
const LEAVE = { preventDefault: false, stopPropagation: false, effect: null }
const act = (action: string) => ({ preventDefault: true, stopPropagation: true, effect: { kind: 'dispatch', action } })

describe('decideShellKey', () => {
  it.each<[string, ShellKeyEvent, Partial<ShellKeyContext>, object]>([
    // Settings toggles: in every state.
    ['Ctrl+Shift+P toggles Settings', press('P', 'KeyP', { ctrl: true, shift: true }), {}, TOGGLE],
    ['Cmd+Shift+p toggles Settings', press('p', 'KeyP', { meta: true, shift: true }), {}, TOGGLE],
    ['Ctrl+Shift with the physical P key on another layout', press('З', 'KeyP', { ctrl: true, shift: true }), {}, TOGGLE],
    ['Ctrl+, toggles Settings', press(',', 'Comma', { ctrl: true }), {}, TOGGLE],
    ['Ctrl with the physical comma key', press(';', 'Comma', { ctrl: true }), {}, TOGGLE],
    ['Ctrl+Alt+Shift+P is not the toggle', press('P', 'KeyP', { ctrl: true, alt: true, shift: true }), {}, LEAVE],
    ['Ctrl+Shift+, is not the toggle', press('<', 'Comma', { ctrl: true, shift: true }), {}, LEAVE],
    ['the toggle works from a text field', press('P', 'KeyP', { ctrl: true, shift: true }, textField()), {}, TOGGLE],
    ['the toggle works with the connection manager open', press(',', 'Comma', { ctrl: true }), { isConnectionManagerShown: true }, TOGGLE],
    ['the toggle closes an open Settings dialog', press(',', 'Comma', { ctrl: true }), { isSettingsOpen: true }, TOGGLE],
    ['a rebound openKeymap toggles', press('F1', 'F1'), { keymaps: { ...defaultKeymaps, openKeymap: 'F1' } }, TOGGLE],
    // Global actions.
    ['Alt+2 switches to the files', press('2', 'Digit2', { alt: true }), {}, act('switchToFiles')],
    ['Ctrl+` toggles the view', press('`', 'Backquote', { ctrl: true }), {}, act('toggleView')],
    ['Ctrl+Tab goes to the next session', press('Tab', 'Tab', { ctrl: true }), {}, act('nextSession')],
    ['Ctrl+Shift+Tab goes to the previous session', press('Tab', 'Tab', { ctrl: true, shift: true }), {}, act('prevSession')],
    ['an unbound key is left alone', press('q', 'KeyQ'), {}, LEAVE],
    ['a file-manager action is left to the browser', press('F5', 'F5'), { activeTab: 'sftp' }, LEAVE],
    ['a file-manager action is left alone in the terminal too', press('Backspace', 'Backspace'), {}, LEAVE],
    // Dialogs and text entry hold the global actions back.
    ['Alt+2 with the connection manager open', press('2', 'Digit2', { alt: true }), { isConnectionManagerShown: true }, LEAVE],
    ['Alt+2 with Settings open', press('2', 'Digit2', { alt: true }), { isSettingsOpen: true }, LEAVE],
    ['Alt+2 with the master-password dialog shown', press('2', 'Digit2', { alt: true }), { isVaultModalShown: true }, LEAVE],
    ['Alt+2 in a text field', press('2', 'Digit2', { alt: true }, textField()), {}, LEAVE],
    ['Ctrl+Tab in a text field still switches', press('Tab', 'Tab', { ctrl: true }, textField()), {}, act('nextSession')],
    ['Ctrl+Shift+Tab in a text field still switches', press('Tab', 'Tab', { ctrl: true, shift: true }, textField()), {}, act('prevSession')],
    ['Alt+2 in a checkbox acts', press('2', 'Digit2', { alt: true }, Object.assign(document.createElement('input'), { type: 'checkbox' })), {}, act('switchToFiles')],
    // The file browser keeps F2 and Tab.
    ['F2 in the browser, even when bound globally', press('F2', 'F2'), { activeTab: 'sftp', keymaps: { ...defaultKeymaps, switchToTerminal: 'F2' } }, LEAVE],
    ['F2 in the terminal view acts when bound', press('F2', 'F2'), { keymaps: { ...defaultKeymaps, switchToFiles: 'F2' } }, act('switchToFiles')],
    ['Shift+Tab in the browser, even when bound globally', press('Tab', 'Tab', { shift: true }), { activeTab: 'sftp', keymaps: { ...defaultKeymaps, prevSession: 'Shift+Tab' } }, LEAVE],
    ['Ctrl+Tab in the browser switches sessions', press('Tab', 'Tab', { ctrl: true }), { activeTab: 'sftp' }, act('nextSession')],
    // Ctrl+P: no print dialog outside the terminal; the terminal's shell gets it.
    ['Ctrl+P in the browser only cancels printing', press('p', 'KeyP', { ctrl: true }), { activeTab: 'sftp' }, { ...LEAVE, preventDefault: true }],
    ['Cmd+P in the browser only cancels printing', press('P', 'KeyP', { meta: true }), { activeTab: 'sftp' }, { ...LEAVE, preventDefault: true }],
    ['Ctrl+P in the terminal reaches the terminal', press('p', 'KeyP', { ctrl: true }), {}, LEAVE],
    ['Ctrl+P bound to an action in the browser acts', press('p', 'KeyP', { ctrl: true }), { activeTab: 'sftp', keymaps: { ...defaultKeymaps, toggleView: 'Ctrl+P' } }, act('toggleView')],
  ])('%s', (_name, event, ctx, expected) => {
    expect(decideShellKey(event, context(ctx))).toEqual(expected)
  })
})
