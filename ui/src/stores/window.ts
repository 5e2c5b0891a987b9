// The window the page runs in: its maximized state on request, minimize, maximize/restore, close,
// moving and resizing by the pointer, the resize notification, and ending the program. Outside the
// desktop window (a plain browser during development) every request does nothing and the window
// reads as not maximized.
//
// Resize subscriptions belong to whoever follows them (the returned function ends one, also while it
// is still being made); any left when the store is disposed end with it.
import { defineStore } from 'pinia'
import { onScopeDispose } from 'vue'
import { getCurrentWindow, invoke, type AppWindow, type ResizeDirection, type UnlistenFn } from '../bridge'

export type { ResizeDirection }

export const useWindowStore = defineStore('window', () => {
  const live = new Set<() => void>()

  // Looked up at every request: the window exists from the page's start or never.
  const current = (): AppWindow | null => getCurrentWindow()
  const request = (run: (win: AppWindow) => Promise<void>) => {
    const win = current()
    return win ? run(win) : Promise.resolve()
  }

  function insideWindow(): boolean {
    return current() !== null
  }

  async function isMaximized(): Promise<boolean> {
    const win = current()
    return win ? win.isMaximized() : false
  }

  const minimize = () => request((win) => win.minimize())
  const toggleMaximize = () => request((win) => win.toggleMaximize())
  const close = () => request((win) => win.close())
  // Both need a mouse button that is still held down: call them from the press's handler.
  const startDragging = () => request((win) => win.startDragging())
  const startResizeDragging = (direction: ResizeDirection) => request((win) => win.startResizeDragging(direction))

  // Calls `callback` after every change of the window's size or state until the returned function is
  // called. A subscription that cannot be made is reported to `onError`.
  function followResize(callback: () => void, onError: (error: unknown) => void = () => {}): () => void {
    const win = current()
    if (!win) return () => {}
    let stopped = false
    let unlisten: UnlistenFn | null = null
    const stop = () => {
      if (stopped) return
      stopped = true
      live.delete(stop)
      unlisten?.()
      unlisten = null
    }
    live.add(stop)
    win.onResized(() => {
      if (!stopped) callback()
    }).then(
      (end) => {
        if (stopped) end()
        else unlisten = end
      },
      (error) => {
        stop()
        onError(error)
      },
    )
    return stop
  }

  // Ends the program: "exit_app", and closing the window when the native side cannot be asked.
  async function exitApp(): Promise<void> {
    try {
      await invoke('exit_app')
    } catch (error) {
      console.warn('invoke exit_app error, trying window close fallback:', error)
      try {
        const win = current()
        if (win) await win.close()
        else window.close()
      } catch (closeError) {
        console.error('Window close fallback failed:', closeError)
      }
    }
  }

  onScopeDispose(() => {
    for (const stop of [...live]) stop()
  })

  return { insideWindow, isMaximized, minimize, toggleMaximize, close, startDragging, startResizeDragging, followResize, exitApp }
})
