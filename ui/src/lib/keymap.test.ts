import { describe, expect, it, vi } from 'vitest'
import {
  defaultKeymaps,
  emitKeymapAction,
  findKeymapAction,
  isEditableTarget,
  keymapActions,
  keymapPresets,
  matchesShortcut,
  normalizeKeyName,
  onKeymapAction,
  shortcutFromKeyEvent,
  splitShortcut,
  type KeyEventLike,
} from './keymap'

type Mods = Partial<Pick<KeyEventLike, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>>
const key = (k: string | undefined, code: string | undefined, mods: Mods = {}, keyCode?: number): KeyEventLike => ({
  key: k,
  code,
  keyCode,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
})
const ctrl = { ctrlKey: true }
const ctrlShift = { ctrlKey: true, shiftKey: true }

describe('matchesShortcut', () => {
  it.each<[string, KeyEventLike, string | null | undefined, boolean]>([
    ['exact modifier set', key('Tab', 'Tab', ctrl), 'Ctrl+Tab', true],
    ['an extra Shift is no match', key('Tab', 'Tab', ctrlShift), 'Ctrl+Tab', false],
    ['a missing modifier is no match', key('Tab', 'Tab', ctrl), 'Tab', false],
    ['Meta must match too', key('p', 'KeyP', { ...ctrlShift, metaKey: true }), 'Ctrl+Shift+P', false],
    ['Cmd and Command name Meta', key('k', 'KeyK', { metaKey: true }), 'Command+K', true],
    ['Control names Ctrl', key('l', 'KeyL', ctrl), 'control+l', true],
    ['letters by key', key('P', 'KeyP', ctrlShift), 'Ctrl+Shift+P', true],
    ['letters by physical key on another layout', key('З', 'KeyP', ctrlShift), 'Ctrl+Shift+P', true],
    ['digits by physical key whatever Alt produces', key('¡', 'Digit1', { altKey: true }), 'Alt+1', true],
    ['grave by key', key('`', 'Backquote', ctrl), 'Ctrl+`', true],
    ['grave by code alone', key('ö', 'Backquote', ctrl), 'Ctrl+`', true],
    ['grave by a dead key', key('Dead', 'IntlBackslash', ctrl), 'Ctrl+`', true],
    ['grave by legacy key code', key('ö', 'Semicolon', ctrl, 192), 'Ctrl+`', true],
    ['comma by legacy key code', key('ß', 'Minus', ctrl, 188), 'Ctrl+,', true],
    ['tab by legacy key code', key('x', 'x', {}, 9), 'Tab', true],
    ['digit 2 by legacy key code', key('é', 'x', { altKey: true }, 50), 'Alt+2', true],
    ['lower case with blanks', key('Tab', 'Tab', ctrlShift), ' ctrl + shift + tab ', true],
    ['PgDn alias', key('PageDown', 'PageDown'), 'PgDn', true],
    ['Esc alias', key('Escape', 'Escape'), 'Esc', true],
    ['Left alias', key('ArrowLeft', 'ArrowLeft', { altKey: true }), 'Alt+Left', true],
    ['function key', key('F5', 'F5'), 'F5', true],
    ['another key', key('F6', 'F6'), 'F5', false],
    ['plus key never matches', key('+', 'Equal', ctrlShift), 'Ctrl+Shift++', false],
    ['no key part', key('Control', 'ControlLeft', ctrl), 'Ctrl', false],
    ['an empty key part', key(undefined, undefined, ctrl), 'Ctrl+', false],
    ['two key parts', key('a', 'KeyA', ctrl), 'Ctrl+A+B', false],
    ['empty shortcut', key('a', 'KeyA'), '', false],
    ['blank shortcut', key(' ', 'Space'), '   ', false],
    ['missing shortcut', key('a', 'KeyA'), undefined, false],
  ])('%s', (_name, event, shortcut, expected) => {
    expect(matchesShortcut(event, shortcut)).toBe(expected)
  })
})

describe('normalizeKeyName', () => {
  it.each([
    ['backquote', '`'],
    ['~', '`'],
    ['Dead', '`'],
    [' ESC ', 'escape'],
    ['PgUp', 'pageup'],
    ['Up', 'arrowup'],
    ['down', 'arrowdown'],
    ['Comma', ','],
    ['Enter', 'enter'],
  ])('%s gives %s', (input, expected) => {
    expect(normalizeKeyName(input)).toBe(expected)
  })
})

describe('findKeymapAction', () => {
  it('with the defaults finds each action by its own shortcut', () => {
    expect(findKeymapAction(key('Tab', 'Tab', ctrlShift))).toBe('prevSession')
    expect(findKeymapAction(key('Tab', 'Tab', ctrl))).toBe('nextSession')
    expect(findKeymapAction(key('Tab', 'Tab'))).toBe('togglePane')
    expect(findKeymapAction(key('Backspace', 'Backspace'))).toBe('navUp')
    expect(findKeymapAction(key('q', 'KeyQ'))).toBeNull()
  })

  it('gives the earlier action in the fixed order when two share a shortcut', () => {
    const keymap = { ...defaultKeymaps, refresh: 'F5', transferCopy: 'F5' }
    expect(findKeymapAction(key('F5', 'F5'), keymap)).toBe('refresh')
    const swapped = { ...defaultKeymaps, togglePane: 'Alt+1' }
    expect(findKeymapAction(key('1', 'Digit1', { altKey: true }), swapped)).toBe('switchToTerminal')
    const settingsFirst = { ...defaultKeymaps, openKeymap: 'Ctrl+Tab' }
    expect(findKeymapAction(key('Tab', 'Tab', ctrl), settingsFirst)).toBe('openKeymap')
  })

  it('skips actions without a shortcut', () => {
    const keymap = { ...defaultKeymaps, refresh: '' }
    expect(findKeymapAction(key('F5', 'F5'), keymap)).toBeNull()
  })
})

describe('shortcutFromKeyEvent', () => {
  it.each<[string, KeyEventLike, ReturnType<typeof shortcutFromKeyEvent>]>([
    ['Ctrl and Shift held alone', key('Shift', 'ShiftLeft', ctrlShift), { shortcut: null, isModifierOnly: true, display: 'Ctrl+Shift+...' }],
    ['a modifier pressed with nothing else held', key('Alt', 'AltLeft'), { shortcut: null, isModifierOnly: true, display: '' }],
    ['Ctrl+Alt+ArrowLeft', key('ArrowLeft', 'ArrowLeft', { ctrlKey: true, altKey: true }), { shortcut: 'Ctrl+Alt+Left', isModifierOnly: false, display: 'Ctrl+Alt+Left' }],
    ['Shift with the A key', key('A', 'KeyA', { shiftKey: true }), { shortcut: 'Shift+A', isModifierOnly: false, display: 'Shift+A' }],
    ['the letter by its physical key', key('ф', 'KeyA', ctrl), { shortcut: 'Ctrl+A', isModifierOnly: false, display: 'Ctrl+A' }],
    ['the digit by its physical key', key('!', 'Digit1', { shiftKey: true }), { shortcut: 'Shift+1', isModifierOnly: false, display: 'Shift+1' }],
    ['Meta is written Cmd, last of the modifiers', key('k', 'KeyK', { metaKey: true, altKey: true }), { shortcut: 'Alt+Cmd+K', isModifierOnly: false, display: 'Alt+Cmd+K' }],
    ['space bar', key(' ', 'Space'), { shortcut: 'Space', isModifierOnly: false, display: 'Space' }],
    ['F12', key('F12', 'F12'), { shortcut: 'F12', isModifierOnly: false, display: 'F12' }],
    ['Enter', key('Enter', 'Enter'), { shortcut: 'Enter', isModifierOnly: false, display: 'Enter' }],
    ['grave via dead key code', key('Dead', 'Backquote', ctrl), { shortcut: 'Ctrl+`', isModifierOnly: false, display: 'Ctrl+`' }],
    ['tilde', key('~', 'IntlBackslash', ctrl), { shortcut: 'Ctrl+`', isModifierOnly: false, display: 'Ctrl+`' }],
    ['comma', key(',', 'Comma', ctrl), { shortcut: 'Ctrl+,', isModifierOnly: false, display: 'Ctrl+,' }],
    ['plus with Ctrl and Shift', key('+', 'Equal', ctrlShift), { shortcut: 'Ctrl+Shift++', isModifierOnly: false, display: 'Ctrl+Shift++' }],
    ['a one-character key is upper-cased', key('ä', 'Quote'), { shortcut: 'Ä', isModifierOnly: false, display: 'Ä' }],
    ['other names stay', key('PageDown', 'PageDown'), { shortcut: 'PageDown', isModifierOnly: false, display: 'PageDown' }],
  ])('%s', (_name, event, expected) => {
    expect(shortcutFromKeyEvent(event)).toEqual(expected)
  })

  it('records shortcuts that match the press they came from', () => {
    const presses = [key('ArrowLeft', 'ArrowLeft', { altKey: true }), key('P', 'KeyP', ctrlShift), key('`', 'Backquote', ctrl), key(',', 'Comma', ctrl)]
    for (const press of presses) expect(matchesShortcut(press, shortcutFromKeyEvent(press).shortcut)).toBe(true)
  })
})

describe('splitShortcut', () => {
  it.each<[string | undefined, string[]]>([
    ['Ctrl + L', ['Ctrl', 'L']],
    ['Ctrl+Shift+Tab', ['Ctrl', 'Shift', 'Tab']],
    ['', []],
    [undefined, []],
  ])('%s', (input, expected) => {
    expect(splitShortcut(input)).toEqual(expected)
  })
})

describe('isEditableTarget', () => {
  function element(html: string, selector: string): Element {
    document.body.innerHTML = html
    return document.querySelector(selector)!
  }

  it.each<[string, string, string, boolean]>([
    ['a checkbox', '<input type="checkbox" id="t">', '#t', false],
    ['a radio button', '<input type="RADIO" id="t">', '#t', false],
    ['a range', '<input type="range" id="t">', '#t', false],
    ['a search field', '<input type="search" id="t">', '#t', true],
    ['an input without type', '<input id="t">', '#t', true],
    ['a text area', '<textarea id="t"></textarea>', '#t', true],
    ['the terminal widget hidden input', '<div class="xterm"><textarea class="xterm-helper-textarea" id="t"></textarea></div>', '#t', false],
    ['an element inside the terminal widget', '<div class="xterm"><div><span id="t">x</span></div></div>', '#t', false],
    ['anything inside the code editor', '<div class="cm-editor"><div class="cm-content"><span id="t">x</span></div></div>', '#t', true],
    ['a content-editable element', '<div contenteditable="true" id="t"></div>', '#t', true],
    ['a button', '<button id="t">b</button>', '#t', false],
    ['a plain div', '<div id="t"></div>', '#t', false],
  ])('%s gives %s', (_name, html, selector, expected) => {
    expect(isEditableTarget(element(html, selector))).toBe(expected)
  })

  it('is false for what is not an element', () => {
    expect(isEditableTarget(null)).toBe(false)
    expect(isEditableTarget(window)).toBe(false)
    expect(isEditableTarget(document.createTextNode('x'))).toBe(false)
  })
})

describe('keymap listeners', () => {
  it('holds a listener once, calls in registration order and survives a failing one', () => {
    const seen: string[] = []
    const first = (action: string) => void seen.push(`first:${action}`)
    const failing = () => {
      throw new Error('boom')
    }
    const last = (action: string) => void seen.push(`last:${action}`)
    const stops = [onKeymapAction(first), onKeymapAction(first), onKeymapAction(failing), onKeymapAction(last)]
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    emitKeymapAction('toggleView')
    expect(seen).toEqual(['first:toggleView', 'last:toggleView'])
    expect(error).toHaveBeenCalledWith('Error in keymap listener:', expect.any(Error))
    stops[0]()
    stops[0]()
    stops[1]()
    emitKeymapAction('refresh')
    expect(seen).toEqual(['first:toggleView', 'last:toggleView', 'last:refresh'])
    stops.forEach((stop) => stop())
    error.mockRestore()
  })
})

describe('actions and presets', () => {
  it('the presets are complete maps over all sixteen actions', () => {
    expect(keymapActions).toHaveLength(16)
    for (const preset of keymapPresets) expect(Object.keys(preset.keymaps)).toEqual(keymapActions.map((a) => a.id))
    const fn = keymapPresets.find((p) => p.id === 'function')!.keymaps
    expect([fn.toggleView, fn.switchToTerminal, fn.switchToFiles, fn.refresh]).toEqual(['F4', 'F1', 'F3', 'F5'])
    expect(keymapPresets.find((p) => p.id === 'alt')!.keymaps.toggleView).toBe('Alt+T')
  })
})
