// The window store on the fake bridge's window: requests reach the window only inside it, resize
// subscriptions end when their owner or the store lets go (also one still being made), and ending the
// program falls back to closing the window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, fakeWindow, resetBridge, setWindow } from '../testing/fakeBridge'
import { useWindowStore } from './window'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => warn.mockRestore())

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('window store', () => {
  it('outside the desktop window nothing is requested and the window reads as not maximized', async () => {
    const store = useWindowStore()
    expect(store.insideWindow()).toBe(false)
    await expect(store.isMaximized()).resolves.toBe(false)
    await expect(Promise.all([store.minimize(), store.toggleMaximize(), store.close(), store.startDragging(), store.startResizeDragging('North')])).resolves.toBeDefined()
    const seen: number[] = []
    const stop = store.followResize(() => seen.push(1))
    stop()
    expect(seen).toEqual([])
  })

  it('toggles maximize on the window and follows its resize notification until stopped', async () => {
    const win = fakeWindow(false)
    setWindow(win)
    const store = useWindowStore()
    let notified = 0
    const stop = store.followResize(() => notified++)
    await settle()
    await store.toggleMaximize()
    await expect(store.isMaximized()).resolves.toBe(true)
    win.resize()
    expect([notified, win.subscribers()]).toEqual([1, 1])
    stop()
    win.resize()
    expect([notified, win.subscribers()]).toEqual([1, 0])
  })

  it.each<[string, (store: ReturnType<typeof useWindowStore>, stop: () => void) => void]>([
    ['its owner stops it before the subscription is made', (_store, stop) => stop()],
    ['the store is disposed before the subscription is made', (store) => store.$dispose()],
  ])('a resize subscription ends when %s', async (_name, end) => {
    const win = fakeWindow(false)
    let release!: () => void
    const late = new Promise<void>((resolve) => (release = resolve))
    const subscribe = win.onResized.bind(win)
    vi.spyOn(win, 'onResized').mockImplementation(async (callback) => {
      await late
      return subscribe(callback)
    })
    setWindow(win)
    const store = useWindowStore()
    let notified = 0
    const stop = store.followResize(() => notified++)
    end(store, stop)
    release()
    await settle()
    win.resize()
    expect([notified, win.subscribers()]).toEqual([0, 0])
  })

  it('a subscription that cannot be made is reported to its owner', async () => {
    const win = fakeWindow(false)
    vi.spyOn(win, 'onResized').mockRejectedValue('no events')
    setWindow(win)
    const errors: unknown[] = []
    useWindowStore().followResize(() => {}, (error) => errors.push(error))
    await settle()
    expect(errors).toEqual(['no events'])
  })

  it('ending the program asks "exit_app", and closes the window when that fails', async () => {
    const win = fakeWindow(false)
    const close = vi.spyOn(win, 'close')
    setWindow(win)
    const store = useWindowStore()
    answer('exit_app', () => null)
    await store.exitApp()
    expect(close).not.toHaveBeenCalled()
    answer('exit_app', () => {
      throw 'busy'
    })
    await store.exitApp()
    expect(calls.filter((c) => c.cmd === 'exit_app')).toHaveLength(2)
    expect(close).toHaveBeenCalledTimes(1)
  })
})
