import { describe, expect, it } from 'vitest'
import { defaultKeymaps } from './keymap'
import { terminalKeyAction } from './terminalKeys'

const key = (k: string, code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean } = {}, type = 'keydown') => ({
  type,
  key: k,
  code,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
  metaKey: false,
})

describe('terminalKeyAction', () => {
  it.each<[string, ReturnType<typeof key>, Record<string, string>, string | null]>([
    ['Ctrl+Shift+P is taken for Settings', key('P', 'KeyP', { ctrl: true, shift: true }), defaultKeymaps, 'openKeymap'],
    ['Ctrl+Tab is taken for the next session', key('Tab', 'Tab', { ctrl: true }), defaultKeymaps, 'nextSession'],
    ['Alt+2 is taken for the files view', key('2', 'Digit2', { alt: true }), defaultKeymaps, 'switchToFiles'],
    ['Backspace bound to navUp reaches the shell', key('Backspace', 'Backspace'), defaultKeymaps, null],
    ['Backspace reaches the shell even when bound to a global action', key('Backspace', 'Backspace'), { ...defaultKeymaps, toggleView: 'Backspace' }, null],
    ['Enter reaches the shell even when bound to a global action', key('Enter', 'Enter'), { ...defaultKeymaps, switchToFiles: 'Enter' }, null],
    ['a plain Tab reaches the shell even when bound to a global action', key('Tab', 'Tab'), { ...defaultKeymaps, toggleView: 'Tab' }, null],
    ['F5 (refresh, a file-manager action) reaches the shell', key('F5', 'F5'), defaultKeymaps, null],
    ['Alt+Left (navBack) reaches the shell', key('ArrowLeft', 'ArrowLeft', { alt: true }), defaultKeymaps, null],
    ['an unbound letter reaches the shell', key('a', 'KeyA'), defaultKeymaps, null],
    ['a key-up of a global shortcut is left to the widget', key('P', 'KeyP', { ctrl: true, shift: true }, 'keyup'), defaultKeymaps, null],
    ['a key press event is left to the widget', key('2', 'Digit2', { alt: true }, 'keypress'), defaultKeymaps, null],
    ['a rebound global action follows the keymap', key('F9', 'F9'), { ...defaultKeymaps, toggleView: 'F9' }, 'toggleView'],
  ])('%s', (_name, event, keymaps, expected) => {
    expect(terminalKeyAction(event, keymaps)).toBe(expected)
  })
})
