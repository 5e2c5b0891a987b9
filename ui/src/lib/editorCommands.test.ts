// The built-in editor's pure rules: languages by file name, Ex commands, menu placement, UTF-8 check.
import { describe, expect, it } from 'vitest'
import { contextMenuPosition, isValidUtf8, languageLabel, vimExAction } from './editorCommands'

describe('languageLabel', () => {
  it.each([
    ['Dockerfile', 'Dockerfile'],
    ['notes', 'Plain Text'],
    ['', 'Plain Text'],
    ['main.py', 'Python'],
    ['App.vue', 'Vue'],
    ['lib.rs', 'Rust'],
    ['index.ts', 'TypeScript'],
    ['config.yaml', 'YAML'],
    ['query.sql', 'SQL'],
    ['README.md', 'Markdown'],
    ['data.unknownext', 'Plain Text'],
  ])('%j → %s', (name, label) => {
    expect(languageLabel(name)).toBe(label)
  })
})

describe('vimExAction', () => {
  it.each([
    ['save', undefined, 'save'],
    ['saveAndClose', '', 'saveAndClose'],
    ['closeRequest', undefined, 'closeRequest'],
    ['closeRequest', '!', 'forceClose'],
    ['closeRequest', ' ! ', 'forceClose'],
    ['save', '!', 'save'],
  ] as const)('%s with %j → %s', (action, arg, expected) => {
    expect(vimExAction(action, arg)).toBe(expected)
  })
})

describe('contextMenuPosition', () => {
  it.each([
    [100, 100, 1440, 900, { x: 100, y: 100 }],
    [1400, 880, 1440, 900, { x: 1208, y: 558 }],
    [2, 3, 1440, 900, { x: 12, y: 12 }],
  ])('(%i, %i) in %i×%i', (x, y, w, h, expected) => {
    expect(contextMenuPosition(x, y, w, h)).toEqual(expected)
  })
})

describe('isValidUtf8', () => {
  it.each([
    [[0x68, 0x69], true],
    [[0xef, 0xbf, 0xbd], true], // U+FFFD written in the file itself
    [[0xe2, 0x9c, 0x93], true],
    [[0x68, 0xff, 0x69], false],
    [[0xc3], false],
  ])('%j → %s', (bytes, valid) => {
    expect(isValidUtf8(Uint8Array.from(bytes))).toBe(valid)
  })
})
