// The view state the browser keeps for one pane: sort key and order (stored), the filter, the
// selection with its keyboard anchor and parent-row flag, and the navigation history.
import { ref, shallowRef, watch } from 'vue'
import { emptyHistory, recordVisit, step, type NavHistory } from '../lib/navHistory'
import { readSortKey, readSortOrder, type SortKey } from '../lib/shownEntries'
import { readStored, writeStored } from '../lib/storage'

export function usePaneView(sortKeyStorage: string, sortOrderStorage: string) {
  const sortBy = ref(readSortKey(readStored(sortKeyStorage)))
  const sortOrder = ref(readSortOrder(readStored(sortOrderStorage)))
  const showFilter = ref(false)
  const filterText = ref('')
  const selected = shallowRef<ReadonlySet<string>>(new Set())
  const lastClicked = ref(-1)
  const anchor = ref(-1)
  const parentSelected = ref(false)
  const history = shallowRef<NavHistory>(emptyHistory())
  // Set while a back or forward step lists its folder, so that the change is not recorded again.
  let steppingTo: string | null = null

  watch([sortBy, sortOrder], ([key, order]) => {
    writeStored(sortKeyStorage, key)
    writeStored(sortOrderStorage, order)
  })

  function sort(key: SortKey) {
    if (sortBy.value === key) sortOrder.value = sortOrder.value === 'asc' ? 'desc' : 'asc'
    else {
      sortBy.value = key
      sortOrder.value = 'asc'
    }
  }

  function clearSelection() {
    selected.value = new Set()
    lastClicked.value = -1
    anchor.value = -1
    parentSelected.value = false
  }

  // The shown folder changed: a fresh selection and filter, and the history entry.
  function folderChanged(path: string) {
    clearSelection()
    showFilter.value = false
    filterText.value = ''
    if (steppingTo !== null && steppingTo === path) {
      steppingTo = null
      return
    }
    steppingTo = null
    history.value = recordVisit(history.value, path)
  }

  function resetHistory(path: string | null) {
    history.value = path ? { paths: [path], index: 0 } : emptyHistory()
  }

  // The folder of a back (-1) or forward (+1) step, the history already moved; null when impossible.
  function stepHistory(direction: -1 | 1): string | null {
    const next = step(history.value, direction)
    if (!next) return null
    history.value = next.history
    steppingTo = next.path
    return next.path
  }

  return {
    sortBy,
    sortOrder,
    showFilter,
    filterText,
    selected,
    lastClicked,
    anchor,
    parentSelected,
    history,
    sort,
    clearSelection,
    folderChanged,
    resetHistory,
    stepHistory,
  }
}

export type PaneView = ReturnType<typeof usePaneView>
