// The one door between the page and the native half.
//
// Inside the desktop window the program injects `window.__VELMOXIA_IPC__` into the top frame before
// the page's first script: `post(text)` hands a request to the native side, and the native side calls
// `deliver(text)` with a batch of replies and events, in the order it sent them, as one JSON text
// (parsing JSON is many times cheaper for the engine than parsing the same data as script):
//   [0, id, ok, payload]   the answer to request `id`
//   [1, id, "base64"]      a successful answer that is bytes: the caller gets the array of numbers
//   [2, name, payload]     an event
//   [3, id, packed]        a successful answer that is a listing with its entries packed (see
//                          packedListing.ts): the caller gets [folder, entries]
//   [4, id, packed]        a part of such a listing sent ahead of its answer, held until it comes
// Everything else in the page goes through `invoke` and `listen` below.
//
// Outside the window (a plain browser during development) there is no channel: every command rejects
// and `listen` subscribes to nothing.

import { unpackEntries, unpackListing, type ListedRecord, type PackedListing } from './packedListing'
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
  deliver(batch: string): void
}

type BatchEntry =
  | [0, number, boolean, unknown]
  | [1, number, string]
  | [2, string, unknown]
  | [3, number, PackedListing]
  | [4, number, PackedListing]

// The bytes of a base64 text as the array of numbers a bytes command answers.
export function bytesOfBase64(text: string): number[] {
  const binary = atob(text)
  const bytes = new Array<number>(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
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
  // The entries of the parts of a listing that came ahead of the answer.
  ahead?: ListedRecord[]
}

export function createBridge(channel: ShellChannel | undefined): Bridge {
  let nextCallId = 1
  let nextListenerId = 1
  const pending = new Map<number, Pending>()
  const listeners = new Map<string, Map<number, EventCallback<unknown>>>()

  function deliver(batch: string) {
      let entries: BatchEntry[]
      try {
        entries = JSON.parse(batch) as BatchEntry[]
      } catch (error) {
        console.error('Dropped a batch the page could not read:', error)
        return
      }
      for (const entry of entries) {
        if (entry[0] === 0) reply(entry[1], entry[2], entry[3])
        else if (entry[0] === 1) reply(entry[1], true, bytesOfBase64(entry[2]))
        else if (entry[0] === 2) event(entry[1], entry[2])
        else if (entry[0] === 3) reply(entry[1], true, unpackListing(entry[2], pending.get(entry[1])?.ahead))
        else if (entry[0] === 4) takePart(entry[1], entry[2])
      }
  }

  function reply(id: number, ok: boolean, payload: unknown) {
      const call = pending.get(id)
      if (!call) return
      pending.delete(id)
      if (ok) call.resolve(payload)
      else call.reject(payload)
  }

  function takePart(id: number, packed: PackedListing) {
      const call = pending.get(id)
      if (!call) return
      const entries = unpackEntries(packed)
      if (!call.ahead) call.ahead = entries
      else for (const entry of entries) call.ahead.push(entry)
  }

  function event(name: string, payload: unknown) {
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
  }

  channel?.connect({ deliver })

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
