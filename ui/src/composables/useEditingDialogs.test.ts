// Stepping the preview through the shown entries: files only, wrapping at both ends.
import { describe, expect, it } from 'vitest'
import { stepToFile } from './useEditingDialogs'

const list = (kinds: string) => [...kinds].map((k) => ({ is_dir: k === 'd' }))

describe('stepToFile', () => {
  it.each([
    ['dffdf', 1, 1, 2],
    ['dffdf', 2, 1, 4],
    ['dffdf', 4, 1, 1],
    ['dffdf', 1, -1, 4],
    ['dffdf', 4, -1, 2],
    ['dffdf', -1, 1, 1],
    ['fdd', 0, 1, 0],
    ['ddd', 0, 1, -1],
    ['', 0, 1, -1],
  ] as const)('%s from %i by %i → %i', (kinds, from, direction, expected) => {
    expect(stepToFile(list(kinds), from, direction)).toBe(expected)
  })
})
