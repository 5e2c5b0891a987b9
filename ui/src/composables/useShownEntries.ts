// The entries a pane draws, kept current as its listing, sort, filter and hidden-files flag change.
// Name ranks (the dear part of sorting) are computed once per listing: at once for small folders,
// in a worker for large ones, the listing's own order standing in until they arrive.
import { computed, shallowRef, watch, type Ref } from 'vue'
import { filterInOrder, rankNames, sortedOrder, type ListedEntry, type SortKey, type SortOrder } from '../lib/shownEntries'

// Below this many entries the ranks are computed in place (a few milliseconds at most).
const RANK_IN_PLACE_LIMIT = 3000

interface Prepared {
  ranks: Int32Array | null
  lowerNames: string[]
}

let worker: Worker | null | undefined
let nextRequest = 1
const waiting = new Map<number, (ranks: Int32Array) => void>()

function rankWorker(): Worker | null {
  if (worker !== undefined) return worker
  try {
    worker = typeof Worker === 'undefined' ? null : new Worker(new URL('../lib/nameRankWorker.ts', import.meta.url), { type: 'module' })
    worker?.addEventListener('message', (event: MessageEvent<{ id: number; ranks: Int32Array }>) => {
      waiting.get(event.data.id)?.(event.data.ranks)
      waiting.delete(event.data.id)
    })
    worker?.addEventListener('error', () => {
      // A worker that cannot run: rank in place from now on, and answer whoever waits.
      worker = null
      for (const [id, done] of waiting) {
        waiting.delete(id)
        done(new Int32Array(0))
      }
    })
  } catch {
    worker = null
  }
  return worker
}

function rankOffThread(names: string[]): Promise<Int32Array> {
  const w = rankWorker()
  if (!w) return Promise.resolve(rankNames(names))
  return new Promise((resolve) => {
    const id = nextRequest++
    waiting.set(id, (ranks) => resolve(ranks.length === names.length ? ranks : rankNames(names)))
    w.postMessage({ id, names })
  })
}

export function useShownEntries<T extends ListedEntry>(
  entries: Ref<readonly T[]>,
  options: {
    sortBy: Ref<SortKey>
    sortOrder: Ref<SortOrder>
    query: Ref<string>
    showHiddenFiles: Ref<boolean>
    keep?: Ref<((entry: T) => boolean) | null>
  },
) {
  const prepared = shallowRef<Prepared>({ ranks: null, lowerNames: [] })

  watch(
    entries,
    (list) => {
      const names = list.map((e) => e.name)
      const lowerNames = names.map((n) => n.toLowerCase())
      if (list.length <= RANK_IN_PLACE_LIMIT) {
        prepared.value = { ranks: rankNames(names), lowerNames }
        return
      }
      prepared.value = { ranks: null, lowerNames }
      void rankOffThread(names).then((ranks) => {
        if (entries.value === list) prepared.value = { ranks, lowerNames }
      })
    },
    // At once: the filtered list must never pair a new listing with the old names.
    { immediate: true, flush: 'sync' },
  )

  const order = computed(() => sortedOrder(entries.value, options.sortBy.value, options.sortOrder.value, prepared.value.ranks))

  return computed<T[]>(() =>
    filterInOrder(entries.value, order.value, prepared.value.lowerNames, {
      showHiddenFiles: options.showHiddenFiles.value,
      query: options.query.value,
      keep: (options.keep?.value as ((entry: ListedEntry) => boolean) | null | undefined) ?? null,
    }),
  )
}
