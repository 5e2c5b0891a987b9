// A stand-in for the bridge module in page tests: records every command, answers from handlers the
// test installs (others fail as the native side does for a command it lacks), delivers events the
// test emits, and offers a fake window. Use it with
//   vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)
import type { AppWindow, EventCallback, UnlistenFn, WindowSize } from '../bridge'

export interface RecordedCall {
  cmd: string
  args: Record<string, unknown>
}

type Handler = (args: Record<string, unknown>) => unknown

export const calls: RecordedCall[] = []
const handlers = new Map<string, Handler>()
const listeners = new Map<string, Set<EventCallback<unknown>>>()
let currentWindow: AppWindow | null = null
let nextEventId = 1

// Answers `cmd` with `handler`'s value; a handler that throws makes the command fail with that value.
export function answer(cmd: string, handler: Handler) {
  handlers.set(cmd, handler)
}

export function commandsCalled(): string[] {
  return calls.map((call) => call.cmd)
}

export function emit(event: string, payload: unknown) {
  for (const callback of [...(listeners.get(event) ?? [])]) callback({ event, id: nextEventId++, payload })
}

export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0
}

export function setWindow(win: AppWindow | null) {
  currentWindow = win
}

export function resetBridge() {
  calls.length = 0
  handlers.clear()
  listeners.clear()
  currentWindow = null
}

async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args })
  const handler = handlers.get(cmd)
  if (!handler) throw `Command ${cmd} is not yet available in this build`
  return (await handler(args)) as T
}

async function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  let set = listeners.get(event)
  if (!set) listeners.set(event, (set = new Set()))
  set.add(callback as EventCallback<unknown>)
  return () => void set.delete(callback as EventCallback<unknown>)
}

// A window whose maximized state the test sets; `resize()` sends the resize notification.
export function fakeWindow(initiallyMaximized = false) {
  let maximized = initiallyMaximized
  const resized = new Set<EventCallback<WindowSize>>()
  const win: AppWindow & { setMaximized(value: boolean): void; resize(): void; subscribers(): number } = {
    label: 'main',
    isMaximized: async () => maximized,
    minimize: async () => {},
    toggleMaximize: async () => {
      maximized = !maximized
    },
    close: async () => {},
    startDragging: async () => {},
    startResizeDragging: async () => {},
    onResized: async (callback) => {
      resized.add(callback)
      return () => void resized.delete(callback)
    },
    setMaximized(value) {
      maximized = value
    },
    resize() {
      for (const callback of [...resized]) callback({ event: 'window:resized', id: 0, payload: { width: 1, height: 1 } })
    },
    subscribers: () => resized.size,
  }
  return win
}

export const bridgeModule = {
  insideShell: true,
  invoke,
  listen,
  getCurrentWindow: () => currentWindow,
}
