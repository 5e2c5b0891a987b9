// What the browser lends the rows and the pane frames of the file view for drag and drop, the
// comparison (badges and the toolbar button) and the search button, without threading it through every pane's properties. Absent (null) outside a
// browser, as in the pane tests: rows are then neither draggable nor drop targets.
import type { InjectionKey } from 'vue'
import type { CompareInfo, CompareSide } from '../lib/directoryComparison'
import type { PaneName } from '../lib/dropRouting'
import type { RowEntry } from './SftpFileRows.vue'

export interface BrowserDnd {
  dragStart(pane: PaneName, event: DragEvent, entry: RowEntry): void
  dragEnd(): void
  paneDragEnter(pane: PaneName, event: DragEvent): void
  paneDragOver(pane: PaneName, event: DragEvent): void
  paneDragLeave(pane: PaneName, event: DragEvent): void
  paneDrop(pane: PaneName, event: DragEvent): void
  folderDragOver(pane: PaneName, event: DragEvent, entry: RowEntry): void
  folderDragLeave(pane: PaneName, entry: RowEntry): void
  folderDrop(pane: PaneName, event: DragEvent, entry: RowEntry): void
  parentDragOver(pane: PaneName, event: DragEvent): void
  parentDragLeave(pane: PaneName): void
  parentDrop(pane: PaneName, event: DragEvent): void
  isDropTarget(pane: PaneName, path: string): boolean
  isParentDropTarget(pane: PaneName): boolean
  // Comparison: the side a pane's rows are compared as (null: not compared), and a row's status.
  compareSide(pane: PaneName): CompareSide | null
  compareInfo(pane: PaneName, entry: RowEntry): CompareInfo | undefined
  // The count of identical entries hidden from a pane, when hiding left it empty (else 0).
  hiddenIdentical(pane: PaneName): number
  showAllFiles(): void
  isComparing(): boolean
  toggleComparison(): void
  // The remote search dialog, for a pane that shows a session.
  openSearch(pane: PaneName): void
}

export const BROWSER_DND: InjectionKey<BrowserDnd> = Symbol('browser-dnd')
