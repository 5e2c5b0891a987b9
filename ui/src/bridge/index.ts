// The one door between the page and the native half.
//
// Inside the desktop window the program injects `window.__VELMOXIA_IPC__` into the top frame before
// the page's first script: `post(text)` hands a request to the native side, and the native side calls
// `reply(id, ok, payload)` and `event(name, payload)` on it, in the order it sent them. Everything
// else in the page goes through `invoke` and `listen` below.
//
// Outside the window (a plain browser during development) there is no channel: every command rejects
// and `listen` subscribes to nothing.

import { windowOf, RESIZED_EVENT, type AppWindow, type ResizeDirection, type WindowSize } from './window'

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array

export interface ShellEvent<T> {
  event: string
  id: number
  payload: T
}

export type EventCallback<T> = (event: ShellEvent<T>) => void
export type UnlistenFn = () => void

// What the native side's injected script offers.
export interface ShellChannel {
  post(message: string): void
  connect(receiver: ShellReceiver): void
}

export interface ShellReceiver {
  reply(id: number, ok: boolean, payload: unknown): void
  event(name: string, payload: unknown): void
}

export interface Bridge {
  readonly insideShell: boolean
  invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T>
  listen<T = unknown>(event: string, callback: EventCallback<T>): Promise<UnlistenFn>
}

export const OUTSIDE_SHELL_ERROR = 'not running inside the Velmoxia window'

interface Pending {
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

export function createBridge(channel: ShellChannel | undefined): Bridge {
  let nextCallId = 1
  let nextListenerId = 1
  const pending = new Map<number, Pending>()
  const listeners = new Map<string, Map<number, EventCallback<unknown>>>()

  channel?.connect({
    reply(id, ok, payload) {
      const call = pending.get(id)
      if (!call) return
      pending.delete(id)
      if (ok) call.resolve(payload)
      else call.reject(payload)
    },
    event(name, payload) {
      const forName = listeners.get(name)
      if (!forName) return
      // A copy: a callback may unlisten (itself or another) while we go through them.
      for (const [id, callback] of [...forName]) {
        if (!forName.has(id)) continue
        try {
          callback({ event: name, id, payload })
        } catch (error) {
          console.error(`Listener of ${name} failed:`, error)
        }
      }
    },
  })

  function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
    if (!channel) return Promise.reject(OUTSIDE_SHELL_ERROR)
    return new Promise<T>((resolve, reject) => {
      const id = nextCallId++
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject })
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args)
      try {
        channel.post(JSON.stringify(raw ? { id, cmd, raw: true } : { id, cmd, args }))
      } catch (error) {
        pending.delete(id)
        reject(String(error))
      }
    })
  }

  async function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
    if (!channel) return () => {}
    const id = nextListenerId++
    let forName = listeners.get(event)
    if (!forName) {
      forName = new Map()
      listeners.set(event, forName)
    }
    forName.set(id, callback as EventCallback<unknown>)
    const forget = () => {
      forName.delete(id)
      if (forName.size === 0 && listeners.get(event) === forName) listeners.delete(event)
    }
    try {
      await invoke('plugin:event|listen', { event, handler: id })
    } catch (error) {
      forget()
      throw error
    }
    let active = true
    return () => {
      if (!active) return
      active = false
      forget()
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {})
    }
  }

  return { insideShell: channel !== undefined, invoke, listen }
}

declare global {
  interface Window {
    __VELMOXIA_IPC__?: ShellChannel
  }
}

const bridge = createBridge(typeof window === 'undefined' ? undefined : window.__VELMOXIA_IPC__)

export const insideShell = bridge.insideShell

// Calls a native command; resolves with its result, rejects with its error text.
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  return bridge.invoke<T>(cmd, args)
}

// Subscribes to a native event; resolves with the function that ends the subscription.
export function listen<T = unknown>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  return bridge.listen<T>(event, callback)
}

// The window the page runs in; null outside the desktop window, where window controls do nothing.
export function getCurrentWindow(): AppWindow | null {
  return windowOf(bridge)
}

export { windowOf, RESIZED_EVENT }
export type { AppWindow, ResizeDirection, WindowSize }
