// The shown entries of a pane follow every change of its listing, sort, filter and hidden-files flag,
// also when a listing comes back (a cached folder shown again) after the view changed meanwhile.
import { describe, expect, it } from 'vitest'
import { ref, shallowRef } from 'vue'
import { useShownEntries } from './useShownEntries'
import { visibleCount, type ListedEntry, type SortKey, type SortOrder } from '../lib/shownEntries'

const entry = (name: string, isDir = false, size = 0): ListedEntry => ({ name, path: `/d/${name}`, is_dir: isDir, is_symlink: false, size })

describe('useShownEntries', () => {
  it('a listing shown again is drawn with the view as it is now', () => {
    const first = [entry('b.txt', false, 2), entry('.env'), entry('a.txt', false, 1), entry('lib', true)]
    const second = [entry('x.txt')]
    const entries = shallowRef<readonly ListedEntry[]>(first)
    const sortBy = ref<SortKey>('name')
    const sortOrder = ref<SortOrder>('asc')
    const query = ref('')
    const showHiddenFiles = ref(false)
    const shown = useShownEntries(entries, { sortBy, sortOrder, query, showHiddenFiles })
    const names = () => shown.value.map((e) => e.name)

    const steps: Array<[string, () => void, string[]]> = [
      ['first listing', () => {}, ['lib', 'a.txt', 'b.txt']],
      ['another folder', () => (entries.value = second), ['x.txt']],
      ['back, hidden files shown meanwhile', () => ((showHiddenFiles.value = true), (entries.value = first)), ['lib', '.env', 'a.txt', 'b.txt']],
      ['away and back with a filter', () => ((entries.value = second), (query.value = 'b.'), (entries.value = first)), ['b.txt']],
      ['filter cleared', () => (query.value = ''), ['lib', '.env', 'a.txt', 'b.txt']],
      ['away and back sorted by size, descending', () => ((entries.value = second), (sortBy.value = 'size'), (sortOrder.value = 'desc'), (entries.value = first)), ['lib', 'b.txt', 'a.txt', '.env']],
      ['hidden again', () => (showHiddenFiles.value = false), ['lib', 'b.txt', 'a.txt']],
    ]
    const seen = steps.map(([, change]) => (change(), names()))
    expect(seen).toEqual(steps.map(([, , expected]) => expected))
  })

  it('the header count of a listing with and without dot-files, asked again', () => {
    const list = [entry('.a'), entry('b'), entry('.c'), entry('d')]
    expect([visibleCount(list, false), visibleCount(list, true), visibleCount(list, false), visibleCount([], false)]).toEqual([2, 4, 2, 0])
  })
})
