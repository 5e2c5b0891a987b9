// What the browser hands each pane (local or remote), and what a pane lets the browser call.
import type { CSSProperties } from 'vue'
import type { SortKey, SortOrder } from '../lib/shownEntries'
import type { RowEntry } from './SftpFileRows.vue'

export interface PaneProps {
  active: boolean
  widthPercent: number
  sessionId: string | null
  showHiddenFiles: boolean
  selectedPaths: ReadonlySet<string>
  selectedFiles: readonly RowEntry[]
  filteredFiles: readonly RowEntry[]
  totalCount: number
  sortBy: SortKey
  sortOrder: SortOrder
  showFilter: boolean
  searchQuery: string
  canNavigateUp: boolean
  canNavigateBack: boolean
  canNavigateForward: boolean
  parentPath: string
  isParentSelected: boolean
  rowPaddingClass: string
  cellPaddingClass: string
  rowHeight: number
  currentPath: string
  getRowStyle: (isLeftPane: boolean, path: string, entry: RowEntry | null) => CSSProperties
  getGitStatus: (isLocal: boolean, entry: RowEntry) => string | null
  allowSwitchSource: boolean
  currentSource: string
}

export interface PaneHandle {
  rootEl: HTMLElement | null
  filterInputRef: HTMLInputElement | null
  focusFilterInput(): void
  startEditPath(): void
  scrollToRow(index: number): void
  syncInputPath(path: string): void
  closeAllDropdowns(): void
}
