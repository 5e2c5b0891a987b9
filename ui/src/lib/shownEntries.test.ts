import { describe, expect, it } from 'vitest'
import { canGoBack, canGoForward, emptyHistory, recordVisit, step, type NavHistory } from './navHistory'
import { filterInOrder, itemCountText, rankNames, shownEntries, sortedOrder, visibleCount, type ListedEntry, type SortKey, type SortOrder } from './shownEntries'
import { readStoredPercent, splitterPercent } from './splitter'

const f = (name: string, size = 0, extra: Partial<ListedEntry> = {}): ListedEntry => ({ name, path: `/d/${name}`, is_dir: false, is_symlink: false, size, ...extra })
const d = (name: string, size = 0): ListedEntry => ({ ...f(name, size), is_dir: true })
const names = (list: ListedEntry[]) => list.map((e) => e.name)
const base = { showHiddenFiles: false, query: '', sortBy: 'name' as SortKey, sortOrder: 'asc' as SortOrder }

describe('shownEntries', () => {
  const listing = [f('file10', 5), f('file9', 50), d('zeta'), f('.env', 1), d('Alpha'), f('b', 50), f('B2', 7), d('.git')]

  it.each<[string, Partial<typeof base> & { keep?: (e: ListedEntry) => boolean }, string[]]>([
    ['dot-files hidden, folders first, names numeric and case-blind', {}, ['Alpha', 'zeta', 'b', 'B2', 'file9', 'file10']],
    ['dot-files shown', { showHiddenFiles: true }, ['.git', 'Alpha', 'zeta', '.env', 'b', 'B2', 'file9', 'file10']],
    ['name descending keeps folders first', { sortOrder: 'desc' }, ['zeta', 'Alpha', 'file10', 'file9', 'B2', 'b']],
    ['size descending keeps folders first, equal sizes by name ascending', { sortBy: 'size', sortOrder: 'desc' }, ['Alpha', 'zeta', 'b', 'file9', 'B2', 'file10']],
    ['size ascending', { sortBy: 'size' }, ['Alpha', 'zeta', 'file10', 'B2', 'b', 'file9']],
    ['a filter keeps names that contain it, any case', { query: '  FILE1 ' }, ['file10']],
    ['a filter that matches nothing', { query: 'nothing' }, []],
    ['the filter looks at hidden names only when they are shown', { query: 'env', showHiddenFiles: true }, ['.env']],
    ['hide identical files', { keep: (e) => e.name !== 'b' && e.name !== 'zeta' }, ['Alpha', 'B2', 'file9', 'file10']],
  ])('%s', (_name, options, expected) => expect(names(shownEntries(listing, { ...base, ...options }))).toEqual(expected))

  it('a file named file10 sorts after file9, and accents do not count', () => {
    expect(names(shownEntries([f('file10'), f('file9'), f('éa'), f('eb')], base))).toEqual(['éa', 'eb', 'file9', 'file10'])
  })

  it('sorts by type label and by owner as text', () => {
    const list = [f('z.txt'), f('a.md'), f('m.json'), f('x', 0, { owner: 'zed' }), f('y', 0, { owner: 'amy', group: 'staff' })]
    expect(names(shownEntries(list, { ...base, sortBy: 'type' }))).toEqual(['x', 'y', 'm.json', 'a.md', 'z.txt'])
    expect(names(shownEntries(list, { ...base, sortBy: 'owner' }))).toEqual(['a.md', 'm.json', 'z.txt', 'y', 'x'])
  })

  it('without name ranks the listing order breaks ties, and a later rank gives the exact order', () => {
    const list = [d('b'), d('A'), f('x10'), f('x9')]
    const lower = list.map((e) => e.name.toLowerCase())
    const quick = filterInOrder(list, sortedOrder(list, 'name', 'asc', null), lower, base)
    expect(names(quick)).toEqual(['b', 'A', 'x10', 'x9'])
    const quickDown = filterInOrder(list, sortedOrder(list, 'name', 'desc', null), lower, base)
    expect(names(quickDown)).toEqual(['A', 'b', 'x9', 'x10'])
    const mixed = [f('1'), d('2'), f('3'), d('4'), f('5')]
    expect(Array.from(sortedOrder(mixed, 'name', 'asc', null))).toEqual([1, 3, 0, 2, 4])
    expect(Array.from(sortedOrder(mixed, 'name', 'desc', null))).toEqual([3, 1, 4, 2, 0])
    const exact = filterInOrder(list, sortedOrder(list, 'name', 'asc', rankNames(list.map((e) => e.name))), lower, base)
    expect(names(exact)).toEqual(['A', 'b', 'x9', 'x10'])
  })

  it('on a large list with equal keys and equal names, the order is the one of a plain comparison', () => {
    let seed = 7
    const random = (k: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % k)
    const list = Array.from({ length: 2500 }, (_, i) => ({
      ...f(`n${random(900)}`, random(50) * 1024 ** random(4)),
      path: `/p/${i}`,
      is_dir: random(5) === 0,
      modified: random(30),
      permissions: random(4) ? 0o100644 : 0o100755,
      owner: random(3) ? 'root' : null,
    }))
    const ranks = rankNames(list.map((e) => e.name))
    for (const sortBy of ['name', 'size', 'modified', 'permissions', 'owner', 'type'] as SortKey[]) {
      for (const sortOrder of ['asc', 'desc'] as SortOrder[]) {
        const expected = shownEntries(list, { ...base, showHiddenFiles: true, sortBy, sortOrder }).map((e) => e.path)
        const numeric = (e: ListedEntry) => (sortBy === 'size' ? e.size! : sortBy === 'modified' ? e.modified! : e.permissions!)
        const reference = [...list.keys()]
          .sort((a, b) => {
            const [x, y] = [list[a], list[b]]
            if (x.is_dir !== y.is_dir) return x.is_dir ? -1 : 1
            const byKey = sortBy === 'name' ? ranks[a] - ranks[b] : ['size', 'modified', 'permissions'].includes(sortBy) ? numeric(x) - numeric(y) : 0
            if (byKey) return sortOrder === 'desc' ? -byKey : byKey
            return ranks[a] - ranks[b] || a - b
          })
          .map((i) => list[i].path)
        if (sortBy !== 'owner' && sortBy !== 'type') expect(expected).toEqual(reference)
        expect(new Set(expected).size).toBe(list.length)
      }
    }
  }, 30_000)

  it('names that collate equal share a rank', () => {
    expect(Array.from(rankNames(['b', 'A', 'a', 'c']))).toEqual([2, 0, 0, 3])
  })

  it('20,000 entries: filtering the sorted order keeps it', () => {
    const big = Array.from({ length: 20000 }, (_, i) => f(`n${(i * 7919) % 20000}`, i))
    const lower = big.map((e) => e.name.toLowerCase())
    const order = sortedOrder(big, 'name', 'asc', rankNames(big.map((e) => e.name)))
    const all = filterInOrder(big, order, lower, base)
    expect(all.slice(0, 3).map((e) => e.name)).toEqual(['n0', 'n1', 'n2'])
    expect(all[19999].name).toBe('n19999')
    const some = filterInOrder(big, order, lower, { ...base, query: 'n1999' })
    expect(names(some)).toEqual(['n1999', 'n19990', 'n19991', 'n19992', 'n19993', 'n19994', 'n19995', 'n19996', 'n19997', 'n19998', 'n19999'])
  })
})

describe('item count', () => {
  it.each<[{ shown: number; total: number; selected: number; narrowed: boolean }, string]>([
    [{ shown: 40, total: 40, selected: 0, narrowed: false }, '(40 items)'],
    [{ shown: 3, total: 40, selected: 0, narrowed: true }, '(3 of 40 items)'],
    [{ shown: 3, total: 40, selected: 2, narrowed: true }, '(2 of 3 of 40 items)'],
    [{ shown: 40, total: 40, selected: 5, narrowed: false }, '(5 of 40 items)'],
    [{ shown: 0, total: 0, selected: 0, narrowed: false }, '(0 items)'],
  ])('%o reads %s', (counts, text) => expect(itemCountText(counts)).toBe(text))

  it('a hidden dot-file does not count', () => {
    expect(visibleCount([f('.env'), f('a')], false)).toBe(1)
    expect(visibleCount([f('.env'), f('a')], true)).toBe(2)
  })
})

describe('splitter', () => {
  it.each<[number, number]>([
    [0, 20],
    [100, 20],
    [500, 50],
    [512.34, 51.2],
    [900, 80],
    [1000, 80],
  ])('a pointer at %s of a 1000 px area gives %s %%', (x, percent) => expect(splitterPercent(x, 0, 1000)).toBe(percent))

  it.each<[string | null, number]>([
    [null, 50],
    ['95', 50],
    ['10', 50],
    ['abc', 50],
    ['', 50],
    ['20', 20],
    ['62.5', 62.5],
    ['80', 80],
  ])('a stored %j reads %s', (stored, percent) => expect(readStoredPercent(stored)).toBe(percent))
})

describe('navigation history', () => {
  const visit = (h: NavHistory, ...paths: string[]) => paths.reduce(recordVisit, h)

  it('back twice and then a new folder drops the two forward entries', () => {
    let h = visit(emptyHistory(), '/a', '/b', '/c', '/d')
    h = step(h, -1)!.history
    const back = step(h, -1)!
    expect(back.path).toBe('/b')
    h = back.history
    expect(canGoForward(h)).toBe(true)
    h = recordVisit(h, '/x')
    expect(h).toEqual({ paths: ['/a', '/b', '/x'], index: 2 })
    expect(canGoForward(h)).toBe(false)
    expect(canGoBack(h)).toBe(true)
  })

  it.each<[string, NavHistory, -1 | 1, string | null]>([
    ['nothing before the first entry', { paths: ['/a'], index: 0 }, -1, null],
    ['nothing after the last entry', { paths: ['/a', '/b'], index: 1 }, 1, null],
    ['forward after back', { paths: ['/a', '/b'], index: 0 }, 1, '/b'],
    ['an empty history', emptyHistory(), -1, null],
  ])('%s', (_name, h, direction, path) => expect(step(h, direction)?.path ?? null).toBe(path))

  it('showing the same folder again records nothing; an empty path is ignored', () => {
    const h = visit(emptyHistory(), '/a', '/a', '')
    expect(h).toEqual({ paths: ['/a'], index: 0 })
  })
})
