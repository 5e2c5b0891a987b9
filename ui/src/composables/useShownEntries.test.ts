// The shown entries of a pane follow every change of its listing, sort, filter and hidden-files flag,
// also when a listing comes back (a cached folder shown again) after the view changed meanwhile.
import { afterEach, describe, expect, it, vi } from 'vitest'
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

  describe('a large folder', () => {
    afterEach(() => vi.useRealTimers())
    const large = (prefix: string) => Array.from({ length: 4000 }, (_, i) => entry(`${prefix}${3999 - i}`))
    const setUp = (first: readonly ListedEntry[]) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] })
      const entries = shallowRef<readonly ListedEntry[]>(first)
      const shown = useShownEntries(entries, { sortBy: ref<SortKey>('name'), sortOrder: ref<SortOrder>('asc'), query: ref(''), showHiddenFiles: ref(false) })
      return { entries, shown }
    }

    it('is drawn in its own order at once, and in name order once ranked after the frame', async () => {
      const list = large('n')
      const { shown } = setUp(list)
      expect(shown.value[0].name).toBe('n3999')
      await vi.advanceTimersByTimeAsync(0)
      expect(shown.value[0].name).toBe('n3999')
      await vi.advanceTimersByTimeAsync(50)
      expect(shown.value.slice(0, 3).map((e) => e.name)).toEqual(['n0', 'n1', 'n2'])
    })

    it('left before its first frame is not ranked, and is when shown again', async () => {
      const left = large('a')
      const next = [entry('x')]
      const { entries, shown } = setUp(left)
      entries.value = next
      await vi.advanceTimersByTimeAsync(50)
      entries.value = left
      expect(shown.value[0].name).toBe('a3999')
      await vi.advanceTimersByTimeAsync(50)
      expect(shown.value[0].name).toBe('a0')
    })
  })

  it('the header count of a listing with and without dot-files, asked again', () => {
    const list = [entry('.a'), entry('b'), entry('.c'), entry('d')]
    expect([visibleCount(list, false), visibleCount(list, true), visibleCount(list, false), visibleCount([], false)]).toEqual([2, 4, 2, 0])
  })
})
