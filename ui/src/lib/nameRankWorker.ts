// Ranks a folder's names in collator order off the page's main thread (see shownEntries.ts).
import { rankNames } from './shownEntries'

self.onmessage = (event: MessageEvent<{ id: number; names: string[] }>) => {
  const ranks = rankNames(event.data.names)
  ;(self as unknown as Worker).postMessage({ id: event.data.id, ranks }, [ranks.buffer])
}
