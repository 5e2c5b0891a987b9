import { describe, expect, it } from 'vitest'
import { syncViewportOncePerFrame } from './terminalViewport'

// The viewport's shape in xterm.js 6: a scroll calls `_sync()`, `queueSync` runs one `_sync(ydisp)`
// on the next frame however often it is asked.
function fakeTerminal() {
  const frame: Array<() => void> = []
  const viewport = {
    syncs: [] as Array<number | undefined>,
    queued: false,
    latest: undefined as number | undefined,
    _sync(ydisp = 7) {
      this.syncs.push(ydisp)
    },
    queueSync(ydisp?: number) {
      if (ydisp !== undefined) this.latest = ydisp
      if (this.queued) return
      this.queued = true
      frame.push(() => {
        this.queued = false
        this._sync(this.latest)
      })
    },
  }
  const runFrame = () => frame.splice(0).forEach((callback) => callback())
  return { terminal: { _core: { _viewport: viewport } }, viewport, runFrame }
}

describe('syncViewportOncePerFrame', () => {
  it('turns the syncs of many scrolled lines into one on the next frame', () => {
    const { terminal, viewport, runFrame } = fakeTerminal()
    expect(syncViewportOncePerFrame(terminal)).toBe(true)
    for (let line = 0; line < 1000; line++) viewport._sync()
    expect(viewport.syncs).toEqual([])
    runFrame()
    expect(viewport.syncs).toEqual([7]) // the buffer's position at that frame
    viewport._sync()
    runFrame()
    expect(viewport.syncs).toEqual([7, 7])
  })

  it('runs a sync to a given position at once', () => {
    const { terminal, viewport } = fakeTerminal()
    syncViewportOncePerFrame(terminal)
    viewport._sync(3)
    expect(viewport.syncs).toEqual([3])
  })

  it('leaves a widget without those internals alone', () => {
    expect(syncViewportOncePerFrame({})).toBe(false)
    expect(syncViewportOncePerFrame({ _core: { _viewport: { _sync() {} } } })).toBe(false)
  })
})
