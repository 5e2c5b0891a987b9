import { describe, expect, it, vi } from 'vitest'
import { nextPtySize, type PtySize } from './terminalResize'

const box = (clientWidth: number, clientHeight: number) => ({ clientWidth, clientHeight })
const fits = (cols: number, rows: number) => () => ({ cols, rows })
const zero: PtySize = { cols: 0, rows: 0 }

describe('nextPtySize', () => {
  it.each<[string, ReturnType<typeof box> | null, (() => PtySize) | null, PtySize, PtySize | null]>([
    ['the first size of at least 11 x 3 is sent', box(800, 600), fits(11, 3), zero, { cols: 11, rows: 3 }],
    ['10 columns send nothing', box(800, 600), fits(10, 40), zero, null],
    ['2 rows send nothing', box(800, 600), fits(120, 2), zero, null],
    ['an unchanged size sends nothing', box(800, 600), fits(120, 40), { cols: 120, rows: 40 }, null],
    ['a change of rows only is sent', box(800, 600), fits(120, 41), { cols: 120, rows: 40 }, { cols: 120, rows: 41 }],
    ['a change of columns only is sent', box(800, 600), fits(100, 40), { cols: 120, rows: 40 }, { cols: 100, rows: 40 }],
    ['no element sends nothing', null, fits(120, 40), zero, null],
    ['no widget sends nothing', box(800, 600), null, zero, null],
    ['a zero-width element sends nothing', box(0, 600), fits(120, 40), zero, null],
    ['a zero-height element sends nothing', box(800, 0), fits(120, 40), zero, null],
    ['a fit that throws sends nothing', box(800, 600), () => { throw new Error('not laid out') }, zero, null],
  ])('%s', (_name, element, fit, last, expected) => {
    expect(nextPtySize(element, fit, last)).toEqual(expected)
  })

  it('does not fit a hidden element', () => {
    const fit = vi.fn(fits(120, 40))
    nextPtySize(box(0, 0), fit, zero)
    expect(fit).not.toHaveBeenCalled()
  })
})
