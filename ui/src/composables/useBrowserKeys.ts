// The file view's keyboard: one window-wide handler, attached while the browser is mounted, that
// runs the first matching rule of an ordered table (pane switching, refresh, navigation, selection,
// filter, Escape), and the row keys (arrows, Home, End, Enter) with the selection helper the browser
// also uses. Actions that belong to features not in this build are handed to optional callbacks;
// a key whose callback is absent is left alone.
import { onBeforeUnmount, onMounted } from 'vue'
import { isEditableTarget, matchesShortcut, type Keymap, type KeyEventLike } from '../lib/keymap'
import type { PaneView } from './usePaneView'

export type PaneId = 'local' | 'remote'

interface KeyRow {
  path: string
  is_dir: boolean
}

export interface BrowserKeyContext {
  isActive(): boolean
  isEditorOpen(): boolean
  isAnyDialogOpen(): boolean
  keymaps(): Keymap
  hasSession(): boolean
  activePane(): PaneId
  view(pane: PaneId): PaneView
  rows(pane: PaneId): readonly KeyRow[]
  canGoUp(pane: PaneId): boolean
  parentPath(pane: PaneId): string
  setStoreSelectedPath(pane: PaneId, path: string | null): void
  scrollToRow(pane: PaneId, index: number): void
  focusOutOfFilter(pane: PaneId): void
  togglePane(): void
  editPath(): void
  refresh(both: boolean): void
  goBack(): void
  goForward(): void
  goUp(): void
  openRow(pane: PaneId, row: KeyRow): void
  toggleFilter(pane: PaneId): void
  // Escape while a dialog is open: closes the file view's dialogs, the panes' dropdowns and Settings.
  closeDialogs(): void
  // Escape's last step: closes the context menu and the dialogs and answers an open conflict prompt
  // with "skip".
  closeMenusAndDialogs(): void
  clearFilterText(pane: PaneId): void
  hideFilter(pane: PaneId): void
  // Features supplied by other parts of the file view, when present.
  transferCopy?(): void
  transferMove?(): void
  newFolder?(): void
  rename?(): void
  deleteSelection?(): void
  toggleComparison?(): void
  copyToClipboard?(): void
  cutToClipboard?(): void
  paste?(): void
  duplicate?(): void
  togglePreview?(): void
  // Escape's first steps (the preview, then the delete confirmation); true when one was taken.
  escapeInFeatures?(): boolean
  // After the filters: show hidden identical files again, then leave the comparison.
  escapeComparison?(): boolean
}

type KeyEvent = KeyboardEvent

const isTerminalTarget = (target: EventTarget | null) =>
  !!target && typeof (target as Element).closest === 'function' && (target as Element).closest('.xterm') !== null

// Where typed keys belong to the element: text fields, the code editor and the terminal.
export function isTypingTarget(target: EventTarget | null): boolean {
  return isEditableTarget(target) || isTerminalTarget(target)
}

const command = (e: KeyEventLike) => e.ctrlKey || e.metaKey
const key = (e: KeyEvent) => (e.key ?? '').toLowerCase()

export function useBrowserKeys(ctx: BrowserKeyContext) {
  function shortcut(e: KeyEvent, action: string, ...fallbacks: Array<(e: KeyEvent) => boolean>): boolean {
    const bound = ctx.keymaps()[action]
    if (bound) return matchesShortcut(e, bound)
    return fallbacks.some((f) => f(e))
  }

  const plain = (name: string) => (e: KeyEvent) => e.key === name && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey
  const altArrow = (name: string) => (e: KeyEvent) => e.key === name && e.altKey && !e.ctrlKey && !e.shiftKey && !e.metaKey

  function applySelection(pane: PaneId, index: number, previous: number, extend: boolean) {
    const view = ctx.view(pane)
    const rows = ctx.rows(pane)
    if (index === -1) {
      view.parentSelected.value = true
      view.selected.value = new Set()
      view.lastClicked.value = -1
      view.anchor.value = -1
      ctx.setStoreSelectedPath(pane, ctx.parentPath(pane) || '')
      ctx.scrollToRow(pane, -1)
      return
    }
    if (index < 0 || index >= rows.length) return
    view.parentSelected.value = false
    if (extend && previous >= 0) {
      const from = view.anchor.value >= 0 ? view.anchor.value : previous
      if (view.anchor.value < 0) view.anchor.value = from
      const [lo, hi] = from <= index ? [from, index] : [index, from]
      view.selected.value = new Set(rows.slice(lo, hi + 1).map((r) => r.path))
      view.lastClicked.value = index
    } else {
      view.anchor.value = index
      view.lastClicked.value = index
      view.selected.value = new Set([rows[index].path])
    }
    ctx.setStoreSelectedPath(pane, rows[index].path)
    ctx.scrollToRow(pane, index)
  }

  function focusFirstItem(pane: PaneId) {
    if (ctx.rows(pane).length === 0) return
    applySelection(pane, 0, -1, false)
    ctx.focusOutOfFilter(pane)
  }

  function currentIndex(pane: PaneId): number | null {
    const view = ctx.view(pane)
    const rows = ctx.rows(pane)
    if (view.parentSelected.value) return -1
    if (view.lastClicked.value >= 0 && view.lastClicked.value < rows.length) return view.lastClicked.value
    const at = rows.findIndex((r) => view.selected.value.has(r.path))
    return at === -1 ? null : at
  }

  function handleKeyNavigation(e: KeyEvent) {
    if (!ctx.isActive() || isTypingTarget(e.target) || ctx.isAnyDialogOpen()) return
    const pane = ctx.activePane()
    const rows = ctx.rows(pane)
    const canUp = ctx.canGoUp(pane)
    if (rows.length === 0 && !canUp) return
    const first = canUp ? -1 : 0
    const last = rows.length - 1
    const current = currentIndex(pane)
    const stop = () => e.preventDefault()
    switch (e.key) {
      case 'ArrowDown': {
        stop()
        const next = current === null ? first : Math.min(current + 1, last)
        applySelection(pane, next, current ?? -1, e.shiftKey)
        break
      }
      case 'ArrowUp': {
        stop()
        const next = current === null ? last : Math.max(current - 1, first)
        applySelection(pane, next, current ?? -1, e.shiftKey)
        break
      }
      case 'Home':
        stop()
        applySelection(pane, first, current ?? -1, false)
        break
      case 'End':
        stop()
        if (last >= 0) applySelection(pane, last, current ?? -1, false)
        break
      case 'Enter':
        stop()
        if (current === -1) ctx.goUp()
        else if (current !== null) ctx.openRow(pane, rows[current])
        break
    }
  }

  // The first step that applies, in this order: the preview and the delete confirmation, any other
  // dialog, the filters' texts, the filters themselves, the comparison, and last the menus, the
  // conflict prompt and the selection.
  function escapeCascade(): void {
    if (ctx.escapeInFeatures?.()) return
    if (ctx.isAnyDialogOpen()) return ctx.closeDialogs()
    for (const pane of ['local', 'remote'] as PaneId[]) {
      if (pane === 'remote' && !ctx.hasSession()) continue
      if (ctx.view(pane).filterText.value) return ctx.clearFilterText(pane)
    }
    for (const pane of ['local', 'remote'] as PaneId[]) {
      if (pane === 'remote' && !ctx.hasSession()) continue
      if (ctx.view(pane).showFilter.value) return ctx.hideFilter(pane)
    }
    if (ctx.escapeComparison?.()) return
    ctx.closeMenusAndDialogs()
    const pane = ctx.activePane()
    const view = ctx.view(pane)
    if (view.selected.value.size > 0 || view.parentSelected.value || view.lastClicked.value >= 0) {
      view.clearSelection()
      ctx.setStoreSelectedPath(pane, null)
    }
  }

  function handleGlobalKeyDown(e: KeyEvent) {
    if (!ctx.isActive() || ctx.isEditorOpen()) return
    const guarded = isTypingTarget(e.target) || ctx.isAnyDialogOpen()
    const dialog = ctx.isAnyDialogOpen()
    const take = () => {
      e.preventDefault()
      e.stopPropagation()
    }
    const withModifier = e.ctrlKey || e.metaKey || e.shiftKey
    const run = (action: (() => void) | undefined, when: boolean) => {
      if (!when || !action) return false
      take()
      action()
      return true
    }

    if (shortcut(e, 'editPath', (ev) => command(ev) && !ev.altKey && !ev.shiftKey && key(ev) === 'l')) {
      run(ctx.editPath, !dialog)
      return
    }
    if (shortcut(e, 'togglePane', plain('Tab'))) {
      run(ctx.togglePane, !guarded)
      return
    }
    if (matchesShortcut(e, ctx.keymaps().refresh)) {
      run(() => ctx.refresh(withModifier), !dialog)
      return
    }
    if (matchesShortcut(e, ctx.keymaps().transferCopy ?? 'Alt+F5')) {
      run(ctx.transferCopy, !guarded)
      return
    }
    if (e.key === 'F5' || (command(e) && !e.altKey && !e.shiftKey && key(e) === 'r')) {
      run(() => ctx.refresh(withModifier), !dialog)
      return
    }
    if (shortcut(e, 'transferMove', plain('F6'))) return void run(ctx.transferMove, !guarded)
    if (shortcut(e, 'newFolder', plain('F7'))) return void run(ctx.newFolder, !guarded)
    if (shortcut(e, 'navBack', altArrow('ArrowLeft'))) return void run(ctx.goBack, !guarded)
    if (shortcut(e, 'navForward', altArrow('ArrowRight'))) return void run(ctx.goForward, !guarded)
    if (shortcut(e, 'navUp', plain('Backspace'), altArrow('ArrowUp'))) return void run(ctx.goUp, !guarded && ctx.canGoUp(ctx.activePane()))
    if (plain('F2')(e)) return void run(ctx.rename, !guarded)
    if (shortcut(e, 'deleteFiles', plain('F8')) || e.key === 'Delete' || e.key === 'Del') {
      const pane = ctx.activePane()
      return void run(ctx.deleteSelection, !guarded && ctx.view(pane).selected.value.size > 0)
    }
    if (command(e) && e.shiftKey && !e.altKey && key(e) === 'c') return void run(ctx.toggleComparison, true)
    if (command(e) && !e.shiftKey && !e.altKey && key(e) === 'c') return void run(ctx.copyToClipboard, !guarded && ctx.view(ctx.activePane()).selected.value.size > 0)
    if (command(e) && !e.altKey && key(e) === 'x') return void run(ctx.cutToClipboard, !guarded && ctx.view(ctx.activePane()).selected.value.size > 0)
    if (command(e) && !e.altKey && key(e) === 'v') return void run(ctx.paste, !guarded)
    if (command(e) && !e.altKey && key(e) === 'd') return void run(ctx.duplicate, !guarded && ctx.view(ctx.activePane()).selected.value.size === 1)
    if (command(e) && !e.altKey && !e.shiftKey && key(e) === 'f') {
      take()
      ctx.toggleFilter(ctx.hasSession() ? ctx.activePane() : 'local')
      return
    }
    if (command(e) && !e.altKey && !e.shiftKey && key(e) === 'a') {
      if (isTypingTarget(e.target)) return
      take()
      const pane = ctx.activePane()
      const view = ctx.view(pane)
      const rows = ctx.rows(pane)
      view.selected.value = new Set(rows.map((r) => r.path))
      view.parentSelected.value = false
      if (rows.length > 0) view.lastClicked.value = 0
      return
    }
    if (e.code === 'Space' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      if (isTypingTarget(e.target) || !ctx.togglePreview) return
      e.preventDefault()
      ctx.togglePreview()
      return
    }
    if (e.key === 'Escape') {
      escapeCascade()
      return
    }
    handleKeyNavigation(e)
  }

  onMounted(() => window.addEventListener('keydown', handleGlobalKeyDown))
  onBeforeUnmount(() => window.removeEventListener('keydown', handleGlobalKeyDown))

  return { handleGlobalKeyDown, handleKeyNavigation, applySelection, focusFirstItem }
}
