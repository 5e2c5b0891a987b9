import { describe, expect, it } from 'vitest'
import { replayText } from './terminalReplay'

describe('replayText', () => {
  it.each<[string, string, string[], string]>([
    ['nothing held: the history alone', 'login\r\n$ ', [], 'login\r\n$ '],
    ['held chunks not yet in the history follow it', 'login\r\n$ ', ['ls\r\n', 'a b\r\n'], 'login\r\n$ ls\r\na b\r\n'],
    ['held chunks all in the history are not repeated', 'login\r\n$ ls\r\na b\r\n', ['ls\r\n', 'a b\r\n'], 'login\r\n$ ls\r\na b\r\n'],
    ['the leading held chunk in the history, the next not', 'login\r\n$ ls\r\n', ['ls\r\n', 'a b\r\n'], 'login\r\n$ ls\r\na b\r\n'],
    ['an empty history: every held chunk', '', ['$ ', 'x'], '$ x'],
    ['no history and nothing held', '', [], ''],
    ['empty held chunks change nothing', 'abc', ['', 'd'], 'abcd'],
  ])('%s', (_name, history, held, expected) => {
    expect(replayText(history, held)).toBe(expected)
  })
})
