// Ranks a folder's names in collator order off the page's main thread (see shownEntries.ts).
import { rankNames } from './shownEntries'

// The names come as one JSON text: a single string crosses to the worker at the cost of a copy,
// while an array of 20,000 strings is cloned one string at a time on the page's thread.
self.onmessage = (event: MessageEvent<{ id: number; names: string }>) => {
  const ranks = rankNames(JSON.parse(event.data.names) as string[])
  ;(self as unknown as Worker).postMessage({ id: event.data.id, ranks }, [ranks.buffer])
}
