// The file view's directory comparison: the flag, the criteria and the hide-identical switch, the
// result recomputed from the two listings the store holds, the sync selections, the row styles and
// the badge lookup. Comparison exists only with a session open; it stops when the session goes.
import { computed, ref, watch, type CSSProperties } from 'vue'
import {
  compareDirectories,
  compareRowStyle,
  entriesToDownload,
  entriesToUpload,
  type CompareCriteria,
  type CompareInfo,
  type CompareSide,
  type ComparisonResult,
} from '../lib/directoryComparison'
import type { RowEntry } from '../components/SftpFileRows.vue'

export interface ComparisonSource {
  hasSession(): boolean
  localFiles(): readonly RowEntry[]
  remoteFiles(): readonly RowEntry[]
  upload(files: RowEntry[]): void
  download(files: RowEntry[]): void
}

export function useDirectoryComparison(src: ComparisonSource) {
  const isComparing = ref(false)
  const compareCriteria = ref<CompareCriteria>('size_and_time')
  const hideIdenticalFiles = ref(false)

  const comparisonResult = computed<ComparisonResult | null>(() => {
    if (!isComparing.value || !src.hasSession()) return null
    return compareDirectories(src.localFiles(), src.remoteFiles(), compareCriteria.value)
  })

  function toggleComparison() {
    if (!src.hasSession()) return
    isComparing.value = !isComparing.value
  }

  watch(
    () => src.hasSession(),
    (has) => {
      if (!has) isComparing.value = false
    },
  )

  function syncLocalToRemote() {
    const result = comparisonResult.value
    if (!result) return
    const files = entriesToUpload(src.localFiles(), result)
    if (files.length > 0) src.upload(files)
  }

  function syncRemoteToLocal() {
    const result = comparisonResult.value
    if (!result) return
    const files = entriesToDownload(src.remoteFiles(), result)
    if (files.length > 0) src.download(files)
  }

  function infoFor(side: CompareSide, name: string): CompareInfo | undefined {
    const result = comparisonResult.value
    if (!result) return undefined
    return (side === 'local' ? result.localMap : result.remoteMap).get(name)
  }

  function rowCompareStyle(side: CompareSide, entry: RowEntry): CSSProperties | null {
    const result = comparisonResult.value
    if (!result) return null
    return compareRowStyle(side, infoFor(side, entry.name), result.stats)
  }

  // With "Hide identical files" on, the local and the right pane keep only entries that differ.
  function keepShown(side: CompareSide, entries: readonly RowEntry[]): readonly RowEntry[] {
    const result = comparisonResult.value
    if (!result || !hideIdenticalFiles.value) return entries
    const map = side === 'local' ? result.localMap : result.remoteMap
    return entries.filter((e) => {
      const info = map.get(e.name)
      return !!info && info.status !== 'identical'
    })
  }

  // Escape: first show hidden identical files again, then leave the comparison.
  function escape(): boolean {
    if (!isComparing.value) return false
    if (hideIdenticalFiles.value) hideIdenticalFiles.value = false
    else isComparing.value = false
    return true
  }

  return {
    isComparing,
    compareCriteria,
    hideIdenticalFiles,
    comparisonResult,
    toggleComparison,
    syncLocalToRemote,
    syncRemoteToLocal,
    infoFor,
    rowCompareStyle,
    keepShown,
    escape,
  }
}

export type DirectoryComparison = ReturnType<typeof useDirectoryComparison>
