// Operations on the window the page runs in. The native half answers them as the shell's own
// services ("plugin:window|…"); the page may use only those its permission table grants.
import type { Bridge, EventCallback, UnlistenFn } from './index'

export type ResizeDirection =
  | 'North'
  | 'South'
  | 'West'
  | 'East'
  | 'NorthWest'
  | 'NorthEast'
  | 'SouthWest'
  | 'SouthEast'

// Inner size in device pixels.
export interface WindowSize {
  width: number
  height: number
}

// Sent after every change of the window's size and of its maximized, minimized or full-screen state.
export const RESIZED_EVENT = 'window:resized'

export interface AppWindow {
  readonly label: string
  isMaximized(): Promise<boolean>
  minimize(): Promise<void>
  toggleMaximize(): Promise<void>
  close(): Promise<void>
  // Both need a mouse button that is still held down: call them from the press's handler.
  startDragging(): Promise<void>
  startResizeDragging(direction: ResizeDirection): Promise<void>
  onResized(callback: EventCallback<WindowSize>): Promise<UnlistenFn>
}

const cache = new WeakMap<Bridge, AppWindow>()

export function windowOf(bridge: Bridge): AppWindow | null {
  if (!bridge.insideShell) return null
  let win = cache.get(bridge)
  if (!win) {
    const op = <T = void>(name: string, args: Record<string, unknown> = {}) =>
      bridge.invoke<T>(`plugin:window|${name}`, args)
    win = {
      label: 'main',
      isMaximized: () => op<boolean>('is_maximized'),
      minimize: () => op('minimize'),
      toggleMaximize: () => op('toggle_maximize'),
      close: () => op('close'),
      startDragging: () => op('start_dragging'),
      startResizeDragging: (direction) => op('start_resize_dragging', { direction }),
      onResized: (callback) => bridge.listen<WindowSize>(RESIZED_EVENT, callback),
    }
    cache.set(bridge, win)
  }
  return win
}
