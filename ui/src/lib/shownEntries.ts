// Which entries of a listing a pane draws and in which order: dot-files hidden unless shown, the
// filter text, the comparison's "hide identical files", then folders first and the sort key, with
// names compared as locale text (numeric, case- and accent-insensitive) and ties broken by name.
//
// Large folders are the point here. Comparing names through the collator is by far the dearest
// step (about 60 ms for 20,000 names), so it is done once per listing as a rank per entry (possibly
// in a worker, see nameRankWorker.ts); every sort after that compares integers, and filtering works
// on the sorted order without sorting again.
import { fileTypeLabel, formatOwnerGroup } from './fileDisplay'

export type SortKey = 'name' | 'type' | 'size' | 'modified' | 'permissions' | 'owner'
export type SortOrder = 'asc' | 'desc'

export const SORT_KEYS: readonly SortKey[] = ['name', 'type', 'size', 'modified', 'permissions', 'owner']

export interface ListedEntry {
  name: string
  path: string
  is_dir: boolean
  is_symlink: boolean
  size?: number
  modified?: number
  permissions?: number
  owner?: string | null
  group?: string | null
}

export const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

// rank[i] = position of names[i] in collator order (equal names share a rank).
export function rankNames(names: readonly string[]): Int32Array {
  const order = Array.from(names.keys()).sort((a, b) => nameCollator.compare(names[a], names[b]))
  const ranks = new Int32Array(names.length)
  let rank = 0
  for (let i = 0; i < order.length; i++) {
    if (i > 0 && nameCollator.compare(names[order[i - 1]], names[order[i]]) !== 0) rank = i
    ranks[order[i]] = rank
  }
  return ranks
}

// Ranks of a text per entry, the distinct texts ordered by the collator (few distinct values).
function rankTexts(texts: readonly string[]): Int32Array {
  const distinct = [...new Set(texts)].sort(nameCollator.compare)
  const rankOf = new Map<string, number>()
  distinct.forEach((text, i) => {
    const previous = i > 0 ? distinct[i - 1] : null
    rankOf.set(text, previous !== null && nameCollator.compare(previous, text) === 0 ? rankOf.get(previous)! : i)
  })
  return Int32Array.from(texts, (text) => rankOf.get(text)!)
}

// Dense ranks of numbers (equal values share a rank), by a native numeric sort.
function rankNumbers(values: Float64Array): Int32Array {
  const sorted = Float64Array.from(values).sort()
  const distinct: number[] = []
  for (let i = 0; i < sorted.length; i++) if (i === 0 || sorted[i] !== sorted[i - 1]) distinct.push(sorted[i])
  const ranks = new Int32Array(values.length)
  for (let i = 0; i < values.length; i++) {
    let lo = 0
    let hi = distinct.length - 1
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (distinct[mid] < values[i]) lo = mid + 1
      else hi = mid
    }
    ranks[i] = lo
  }
  return ranks
}

// Above this many entries the composite key below (up to 2·n³) could pass 2^53; such lists sort by
// comparator.
const COMPOSITE_LIMIT = 150_000

// The entries' indexes in display order: folders first, then the key (negated for "desc"), then the
// name ascending. Without name ranks, names tie and the listing's own order decides (what the
// native side sends is already folders first and by name); a descending name sort then reverses it.
//
// Every criterion is turned into a dense integer rank, and the ranks and the index are packed into
// one number per entry, so that a native numeric sort does the work (a comparator sort of 20,000
// entries costs about five times as much).
export function sortedOrder(
  entries: readonly ListedEntry[],
  sortBy: SortKey,
  sortOrder: SortOrder,
  nameRanks: Int32Array | null,
): Int32Array {
  const n = entries.length
  // By name before the ranks are known: folders first, each part in the listing's order (reversed
  // for "desc"), which is what the packed sort below gives, without sorting.
  if (sortBy === 'name' && !nameRanks) return foldersFirst(entries, sortOrder === 'desc')
  let keys: Int32Array | null
  if (sortBy === 'size') keys = rankNumbers(Float64Array.from(entries, (e) => e.size ?? 0))
  else if (sortBy === 'modified') keys = rankNumbers(Float64Array.from(entries, (e) => e.modified ?? 0))
  else if (sortBy === 'permissions') keys = rankNumbers(Float64Array.from(entries, (e) => e.permissions ?? 0))
  else if (sortBy === 'type') keys = rankTexts(entries.map((e) => fileTypeLabel(e)))
  else if (sortBy === 'owner') keys = rankTexts(entries.map((e) => formatOwnerGroup(e)))
  else keys = nameRanks
  const desc = sortOrder === 'desc'
  const keyOf = (i: number) => (keys ? (desc ? n - 1 - keys[i] : keys[i]) : 0)
  const tieOf = (i: number) => {
    if (sortBy !== 'name' && nameRanks) return nameRanks[i]
    if (sortBy === 'name' && !nameRanks && desc) return n - 1 - i
    return i
  }
  const folderOf = (i: number) => (entries[i].is_dir ? 0 : 1)

  if (n <= COMPOSITE_LIMIT) {
    // The tie-break made unique (ties in index order) by a counting sort: unique[i] in 0..n-1.
    const ties = Int32Array.from({ length: n }, (_, i) => tieOf(i))
    const starts = new Int32Array(n + 1)
    for (let i = 0; i < n; i++) starts[ties[i] + 1]++
    for (let v = 0; v < n; v++) starts[v + 1] += starts[v]
    const entryAt = new Int32Array(n)
    const packed = new Float64Array(n)
    for (let i = 0; i < n; i++) {
      const unique = starts[ties[i]]++
      entryAt[unique] = i
      packed[i] = (folderOf(i) * n + keyOf(i)) * n + unique
    }
    packed.sort()
    const order = new Int32Array(n)
    for (let j = 0; j < n; j++) order[j] = entryAt[packed[j] % n]
    return order
  }
  const order = Array.from({ length: n }, (_, i) => i)
  order.sort((a, b) => folderOf(a) - folderOf(b) || keyOf(a) - keyOf(b) || tieOf(a) - tieOf(b) || a - b)
  return Int32Array.from(order)
}

function foldersFirst(entries: readonly ListedEntry[], reversed: boolean): Int32Array {
  const n = entries.length
  const order = new Int32Array(n)
  let at = 0
  for (const folders of [true, false]) {
    for (let k = 0; k < n; k++) {
      const i = reversed ? n - 1 - k : k
      if (entries[i].is_dir === folders) order[at++] = i
    }
  }
  return order
}

export interface FilterOptions {
  showHiddenFiles: boolean
  query: string
  // While comparing with identical files hidden: whether an entry stays.
  keep?: ((entry: ListedEntry) => boolean) | null
}

export function filterInOrder<T extends ListedEntry>(
  entries: readonly T[],
  order: Int32Array,
  lowerNames: readonly string[],
  options: FilterOptions,
): T[] {
  const query = options.query.trim().toLowerCase()
  const shown: T[] = []
  for (let i = 0; i < order.length; i++) {
    const index = order[i]
    const entry = entries[index]
    if (!options.showHiddenFiles && entry.name.startsWith('.')) continue
    if (query && !lowerNames[index].includes(query)) continue
    if (options.keep && !options.keep(entry)) continue
    shown.push(entry)
  }
  return shown
}

// The whole pipeline at once, for small lists and for tests.
export function shownEntries<T extends ListedEntry>(
  entries: readonly T[],
  options: FilterOptions & { sortBy: SortKey; sortOrder: SortOrder },
): T[] {
  const ranks = rankNames(entries.map((e) => e.name))
  const order = sortedOrder(entries, options.sortBy, options.sortOrder, ranks)
  return filterInOrder(
    entries,
    order,
    entries.map((e) => e.name.toLowerCase()),
    options,
  )
}

// Entries counted in a pane's header: those not hidden as dot-files. A listing is never changed in
// place, so its count is worked out once (the header is drawn again on every change of the view).
const undottedCounts = new WeakMap<readonly ListedEntry[], number>()
export function visibleCount(entries: readonly ListedEntry[], showHiddenFiles: boolean): number {
  if (showHiddenFiles) return entries.length
  const known = undottedCounts.get(entries)
  if (known !== undefined) return known
  let count = 0
  for (const entry of entries) if (!entry.name.startsWith('.')) count++
  undottedCounts.set(entries, count)
  return count
}

// "(40 items)", "(3 of 40 items)" while narrowed by a filter, "(2 of 3 of 40 items)" with a selection.
export function itemCountText(counts: { shown: number; total: number; selected: number; narrowed: boolean }): string {
  const selected = counts.selected > 0 ? `${counts.selected} of ` : ''
  const all = counts.narrowed ? `${counts.shown} of ${counts.total}` : `${counts.total}`
  return `(${selected}${all} items)`
}

export function readSortKey(stored: string | null): SortKey {
  return (SORT_KEYS as readonly string[]).includes(stored ?? '') ? (stored as SortKey) : 'name'
}

export function readSortOrder(stored: string | null): SortOrder {
  return stored === 'desc' ? 'desc' : 'asc'
}
