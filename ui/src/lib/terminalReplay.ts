// Joining a session's replayed history with the live output chunks that arrived while the history
// was being fetched. The view subscribes first and fetches afterwards, so nothing falls in a gap; a
// chunk the native side sent before it answered may already be part of the history, and must not be
// shown twice.
//
// The chunks held back are in order, and those already in the history are a leading run of them
// (the history grows chunk by chunk, in the same order as the events). So the history ends with the
// first k held chunks for some k; the rest follow it. The largest k whose chunks end the history is
// taken.

export function replayText(history: string, held: readonly string[]): string {
  for (let k = held.length; k > 0; k--) {
    const covered = held.slice(0, k).join('')
    if (covered.length > 0 && history.endsWith(covered)) return history + held.slice(k).join('')
  }
  return history + held.join('')
}
