// Acknowledgements of terminal output: the native side stops reading a session's shell while too
// much of what it sent is unacknowledged, so the terminal says what it has written. Saying it for
// every write would cost a message per event; acknowledgements are gathered and sent once
// ACK_BATCH units have been written, or ACK_DELAY_MS after the first one that is still owed.

export const ACK_BATCH = 65_536 // UTF-16 units: far below what the native side lets go unacknowledged
export const ACK_DELAY_MS = 16

export interface AckBatcher {
  // `units` more have been written.
  written(units: number): void
  // Sends whatever is owed now.
  flush(): void
}

export function createAckBatcher(send: (units: number) => void): AckBatcher {
  let owed = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  function flush() {
    if (timer !== null) clearTimeout(timer)
    timer = null
    if (owed === 0) return
    const units = owed
    owed = 0
    send(units)
  }
  return {
    written(units) {
      if (units <= 0) return
      owed += units
      if (owed >= ACK_BATCH) flush()
      else if (timer === null) timer = setTimeout(flush, ACK_DELAY_MS)
    },
    flush,
  }
}
