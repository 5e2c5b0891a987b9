// The entries a pane draws, kept current as its listing, sort, filter and hidden-files flag change.
// Name ranks (the dear part of sorting) are computed once per listing: at once for small folders,
// in a worker for large ones, the listing's own order standing in until they arrive. A listing is
// never changed in place (the store replaces it), so its ranks and lower-case names are kept with
// it: a folder shown again from the cache sorts at once, without the worker.
import { computed, shallowRef, watch, type Ref } from 'vue'
import { filterInOrder, rankNames, sortedOrder, type ListedEntry, type SortKey, type SortOrder } from '../lib/shownEntries'

// Below this many entries the ranks are computed in place (a few milliseconds at most).
const RANK_IN_PLACE_LIMIT = 3000

interface Prepared {
  ranks: Int32Array | null
}

const ranksOf = new WeakMap<readonly ListedEntry[], Int32Array>()
const beingRanked = new WeakSet<readonly ListedEntry[]>()
const lowerNamesOf = new WeakMap<readonly ListedEntry[], string[]>()
const NO_NAMES: readonly string[] = Object.freeze([])
// Display orders of a listing by sort key and order, as sorted before.
const ordersOf = new WeakMap<readonly ListedEntry[], Map<string, Int32Array>>()
// The entries last drawn of a listing, with the order and filter they were drawn with: a cached
// folder shown again draws without going through its entries.
const lastShownOf = new WeakMap<
  readonly ListedEntry[],
  { order: Int32Array; showHiddenFiles: boolean; query: string; shown: readonly ListedEntry[] }
>()

// Only a filter text needs them.
function lowerNames(list: readonly ListedEntry[]): readonly string[] {
  let names = lowerNamesOf.get(list)
  if (!names) {
    names = list.map((e) => e.name.toLowerCase())
    lowerNamesOf.set(list, names)
  }
  return names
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
    w.postMessage({ id, names: JSON.stringify(names) })
  })
}

// After the frame that draws a new listing: the listing's own order stands in meanwhile, and the
// names' trip to the worker does not hold up that frame.
function afterNextFrame(run: () => void) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0))
  else setTimeout(run, 0)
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
  const prepared = shallowRef<Prepared>({ ranks: null })

  watch(
    entries,
    (list) => {
      const known = ranksOf.get(list)
      if (known) {
        prepared.value = { ranks: known }
        return
      }
      if (list.length <= RANK_IN_PLACE_LIMIT) {
        const ranks = rankNames(list.map((e) => e.name))
        ranksOf.set(list, ranks)
        prepared.value = { ranks }
        return
      }
      prepared.value = { ranks: null }
      afterNextFrame(() => {
        // A folder left before its first frame is ranked when it is shown again.
        if (entries.value !== list || ranksOf.has(list) || beingRanked.has(list)) return
        beingRanked.add(list)
        void rankOffThread(list.map((e) => e.name)).then((ranks) => {
          ranksOf.set(list, ranks)
          if (entries.value === list) prepared.value = { ranks }
        })
      })
    },
    // At once: the filtered list must never pair a new listing with the old names.
    { immediate: true, flush: 'sync' },
  )

  const order = computed(() => {
    const list = entries.value
    const ranks = prepared.value.ranks
    const key = `${options.sortBy.value} ${options.sortOrder.value} ${ranks ? 'ranked' : 'listed'}`
    let orders = ordersOf.get(list)
    const known = orders?.get(key)
    if (known) return known
    const computedOrder = sortedOrder(list, options.sortBy.value, options.sortOrder.value, ranks)
    if (!orders) ordersOf.set(list, (orders = new Map()))
    orders.set(key, computedOrder)
    return computedOrder
  })

  return computed<T[]>(() => {
    const list = entries.value
    const sorted = order.value
    const showHiddenFiles = options.showHiddenFiles.value
    const query = options.query.value
    const keep = (options.keep?.value as ((entry: ListedEntry) => boolean) | null | undefined) ?? null
    // The same listing in the same order with the same filter draws the same entries.
    const last = keep ? undefined : lastShownOf.get(list)
    if (last && last.order === sorted && last.showHiddenFiles === showHiddenFiles && last.query === query) return last.shown as T[]
    const shown = filterInOrder(list, sorted, query.trim() ? lowerNames(list) : NO_NAMES, { showHiddenFiles, query, keep })
    if (!keep) lastShownOf.set(list, { order: sorted, showHiddenFiles, query, shown })
    return shown
  })
}
