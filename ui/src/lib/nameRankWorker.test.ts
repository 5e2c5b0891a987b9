// The ranking worker as the page talks to it: the names as one JSON text, the ranks back with the id.
import { afterEach, expect, it, vi } from 'vitest'
import { rankNames } from './shownEntries'

afterEach(() => vi.unstubAllGlobals())

it('ranks the names sent as one JSON text, names of any kind intact', async () => {
  const posted: unknown[] = []
  const worker: { onmessage?: (event: { data: unknown }) => void; postMessage: (m: unknown) => void } = { postMessage: (m) => posted.push(m) }
  vi.stubGlobal('self', worker)
  await import('./nameRankWorker')
  const names = ['b', 'A', 'a', 'file10', 'file9', 'quote " back \\ line\n', '\u2028', '']
  worker.onmessage!({ data: { id: 3, names: JSON.stringify(names) } })
  expect(posted).toEqual([{ id: 3, ranks: rankNames(names) }])
})
