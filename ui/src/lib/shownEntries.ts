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

// The entries' indexes in display order. Without name ranks, names tie and the listing's own
// order decides (what the native side sends is already folders first and by name).
export function sortedOrder(
  entries: readonly ListedEntry[],
  sortBy: SortKey,
  sortOrder: SortOrder,
  nameRanks: Int32Array | null,
): Int32Array {
  const n = entries.length
  let keys: Float64Array | Int32Array | null = null
  if (sortBy === 'size') keys = Float64Array.from(entries, (e) => e.size ?? 0)
  else if (sortBy === 'modified') keys = Float64Array.from(entries, (e) => e.modified ?? 0)
  else if (sortBy === 'permissions') keys = Float64Array.from(entries, (e) => e.permissions ?? 0)
  else if (sortBy === 'type') keys = rankTexts(entries.map((e) => fileTypeLabel(e)))
  else if (sortBy === 'owner') keys = rankTexts(entries.map((e) => formatOwnerGroup(e)))
  else keys = nameRanks
  const folder = Uint8Array.from(entries, (e) => (e.is_dir ? 0 : 1))
  const sign = sortOrder === 'desc' ? -1 : 1
  const order = Array.from({ length: n }, (_, i) => i)
  order.sort((a, b) => {
    const byKind = folder[a] - folder[b]
    if (byKind !== 0) return byKind
    if (keys) {
      const byKey = keys[a] - keys[b]
      if (byKey !== 0) return sign * byKey
    }
    if (nameRanks) {
      const byName = nameRanks[a] - nameRanks[b]
      if (byName !== 0) return byName
    }
    // Without a name rank, a descending name sort reverses the listing's order.
    return sortBy === 'name' && !nameRanks ? sign * (a - b) : a - b
  })
  return Int32Array.from(order)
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

// Entries counted in a pane's header: those not hidden as dot-files.
export function visibleCount(entries: readonly ListedEntry[], showHiddenFiles: boolean): number {
  if (showHiddenFiles) return entries.length
  let count = 0
  for (const entry of entries) if (!entry.name.startsWith('.')) count++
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
