// A session's shell output for its terminal view: the replayed history first, then every live chunk,
// each shown once. The output event is subscribed before the history is fetched, so nothing falls
// between the two; chunks that arrive meanwhile are held back and joined with the history (see
// lib/terminalReplay). The end of the session is reported after the output before it.
import { onBeforeUnmount } from 'vue'
import { invoke, listen, type UnlistenFn } from '../bridge'
import { replayText } from '../lib/terminalReplay'

export interface SessionStreamHandlers {
  write(text: string): void
  exited(): void
}

// Starts following `sessionId`; the returned function stops it, also while it is still starting.
export function followSession(sessionId: string, handlers: SessionStreamHandlers): () => void {
  let stopped = false
  let held: string[] | null = []
  let exitHeld = false
  const unlisteners: UnlistenFn[] = []

  function exited() {
    if (held) exitHeld = true
    else handlers.exited()
  }

  async function subscribe(event: string, callback: (payload: unknown) => void) {
    try {
      const unlisten = await listen(event, (e) => {
        if (!stopped) callback(e.payload)
      })
      if (stopped) unlisten()
      else unlisteners.push(unlisten)
    } catch (error) {
      console.warn(`Failed to listen to ${event}:`, error)
    }
  }

  async function start() {
    await Promise.all([
      subscribe(`ssh:stdout:${sessionId}`, (payload) => {
        const text = typeof payload === 'string' ? payload : String(payload ?? '')
        if (held) held.push(text)
        else handlers.write(text)
      }),
      subscribe(`ssh:exit:${sessionId}`, exited),
    ])
    if (stopped) return
    let history = ''
    try {
      history = (await invoke<string>('ssh_get_history', { sessionId })) ?? ''
    } catch (error) {
      console.warn('Failed to load session history:', error)
    }
    if (stopped) return
    const text = replayText(history, held ?? [])
    held = null
    if (text) handlers.write(text)
    if (exitHeld) handlers.exited()
  }

  void start()
  return () => {
    stopped = true
    for (const unlisten of unlisteners.splice(0)) unlisten()
  }
}

// The same, bound to the calling component: following ends when it unmounts.
export function useSessionStream() {
  let stop: (() => void) | null = null
  onBeforeUnmount(() => stop?.())
  return {
    follow(sessionId: string, handlers: SessionStreamHandlers) {
      stop?.()
      stop = followSession(sessionId, handlers)
    },
  }
}
