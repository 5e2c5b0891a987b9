// Drag and drop in the file view: the drag record and its drag image, the folder row under the
// pointer, the drop handlers of the panes, folder rows and ".." rows, and the window's own drop
// notifications for files dragged in from the desktop (they carry absolute paths and a position in
// physical pixels). Where a drop goes is decided by lib/dropRouting; this runs the result.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import {
  dragPayload,
  readDragPayload,
  routeDrop,
  selfDropText,
  withoutSelfDrops,
  type DragFile,
  type DragRecord,
  type DropAction,
  type DropData,
  type DropPlace,
  type DropSide,
  type PaneName,
} from '../lib/dropRouting'
import { errorText } from '../stores/sftpListing'
import { type DesktopDropPayload, useSftpStore } from '../stores/sftp'
import type { RowEntry } from '../components/SftpFileRows.vue'
import type { PaneId } from './useBrowserKeys'
import type { PaneView } from './usePaneView'

export const RECORD_LINGER_MS = 350
const IMAGE_LIFETIME_MS = 100

export interface DropFolder {
  pane: DropSide
  path: string
  inPane: PaneName
}

export interface DragAndDropDeps {
  active(): boolean
  activeSession(): string | null
  leftSession(): string | null
  leftRemotePath(): string
  view(pane: PaneId): PaneView
  rows(pane: PaneId): readonly RowEntry[]
  listing(pane: PaneId): readonly RowEntry[]
  parentOf(pane: PaneId): string | null
  relistLeft(): void
  paneElement(pane: PaneName): HTMLElement | null
  showToast(message: string, isError?: boolean): void
  onBatchUpload(files: DragFile[], folder: string): unknown
  onBatchDownload(files: DragFile[], folder: string): unknown
}

const paneId = (pane: PaneName): PaneId => (pane === 'left' ? 'local' : 'remote')

// Draws the label that follows the pointer: an arrow, the name, and "+n" for more entries.
function setDragImage(event: DragEvent, record: DragRecord, name: string) {
  try {
    const label = document.createElement('div')
    const local = record.source === 'local'
    Object.assign(label.style, {
      position: 'fixed',
      top: '-1000px',
      left: '-1000px',
      padding: '4px 8px',
      borderRadius: '6px',
      background: local ? '#0284c7' : '#059669',
      color: '#ffffff',
      font: 'bold 12px monospace',
      boxShadow: '0 4px 12px rgba(0, 0, 0, 0.35)',
      whiteSpace: 'nowrap',
      pointerEvents: 'none',
    } satisfies Partial<CSSStyleDeclaration>)
    label.textContent = `${local ? '↑' : '↓'} ${name}`
    if (record.files.length > 1) {
      const badge = document.createElement('span')
      badge.textContent = `+${record.files.length - 1}`
      Object.assign(badge.style, { marginLeft: '6px', padding: '0 4px', borderRadius: '4px', background: 'rgba(255, 255, 255, 0.25)' })
      label.appendChild(badge)
    }
    label.setAttribute('data-drag-image', '')
    document.body.appendChild(label)
    event.dataTransfer?.setDragImage(label, -20, -15)
    setTimeout(() => label.remove(), IMAGE_LIFETIME_MS)
  } catch {
    // A missing drag image is not worth a failed drag.
  }
}

export function useDragAndDrop(deps: DragAndDropDeps) {
  const sftp = useSftpStore()
  const activeDropFolder = ref<DropFolder | null>(null)
  let dragRecord: DragRecord | null = null
  let clearTimer: ReturnType<typeof setTimeout> | null = null

  // ---- drags out of a pane ----

  function dragStart(pane: PaneName, event: DragEvent, entry: RowEntry) {
    const id = paneId(pane)
    const v = deps.view(id)
    if (!v.selected.value.has(entry.path)) {
      v.selected.value = new Set([entry.path])
      v.lastClicked.value = deps.rows(id).findIndex((e) => e.path === entry.path)
      v.parentSelected.value = false
    }
    const selected = deps.listing(id).filter((e) => v.selected.value.has(e.path))
    const files: DragFile[] = (selected.length > 0 && v.selected.value.has(entry.path) ? selected : [entry]).map((e) => ({ ...e }))
    const leftSession = deps.leftSession()
    const isRemote = pane === 'right' || leftSession !== null
    const sessionId = pane === 'right' ? deps.activeSession() : leftSession
    const record: DragRecord = isRemote
      ? { source: 'remote', sessionId: sessionId ?? undefined, fromPane: pane, files }
      : { source: 'local', fromPane: 'left', files }
    if (clearTimer) clearTimeout(clearTimer)
    clearTimer = null
    dragRecord = record
    if (event.dataTransfer) {
      const text = dragPayload(record)
      event.dataTransfer.setData('application/json', text)
      event.dataTransfer.setData('text/plain', text)
      event.dataTransfer.effectAllowed = 'copy'
    }
    setDragImage(event, record, entry.name)
  }

  function dragEnd() {
    activeDropFolder.value = null
    if (clearTimer) clearTimeout(clearTimer)
    clearTimer = setTimeout(() => {
      dragRecord = null
      clearTimer = null
    }, RECORD_LINGER_MS)
  }

  // ---- what a drop carries ----

  function dropData(event: DragEvent): DropData {
    if (dragRecord) {
      const record = dragRecord
      dragRecord = null
      return { kind: 'record', record }
    }
    const transfer = event.dataTransfer
    if (!transfer) return { kind: 'none' }
    let text = ''
    try {
      text = transfer.getData('application/json') || transfer.getData('text/plain')
    } catch {
      text = ''
    }
    const record = readDragPayload(text)
    if (record) return { kind: 'record', record }
    // Files from the desktop, where the web view attaches their absolute paths.
    const paths = [...(transfer.files ?? [])]
      .map((file) => (file as File & { path?: unknown }).path)
      .filter((p): p is string => typeof p === 'string' && p.startsWith('/'))
    return paths.length > 0 ? { kind: 'desktop', paths } : { kind: 'none' }
  }

  function takeDropFolder(): DropFolder | null {
    const target = activeDropFolder.value
    activeDropFolder.value = null
    return target
  }

  const allow = (event: DragEvent) => {
    event.preventDefault()
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy'
  }

  // ---- running a drop ----

  function leftFolder(): string {
    const left = deps.leftSession()
    if (left) return deps.leftRemotePath() || sftp.sessionRemotePaths.get(left) || '/'
    return sftp.localPath
  }

  // The session (or null for the local disk) that receives a download or a copy into the left pane.
  const leftDestination = () => deps.leftSession()

  function keepOthers(files: DragFile[], from: string | null, to: string | null, folder: string): DragFile[] {
    const { kept, skipped } = withoutSelfDrops(files, from, to, folder)
    if (skipped.length > 0) deps.showToast(selfDropText(skipped), kept.length === 0)
    return kept
  }

  async function metadataOf(paths: string[]): Promise<DragFile[]> {
    return sftp.pathsMetadata<DragFile>(paths)
  }

  async function uploadTo(session: string, files: DragFile[], folder: string) {
    if (session === deps.activeSession()) await deps.onBatchUpload(files, folder)
    else {
      await sftp.startBatchUpload(session, files, folder)
      if (session === deps.leftSession()) deps.relistLeft()
    }
  }

  async function runAction(action: DropAction, failure: string, options: { dropLocalCaches?: boolean } = {}) {
    try {
      switch (action.kind) {
        case 'none':
          return
        case 'upload':
          await deps.onBatchUpload(action.files, action.folder)
          return
        case 'download': {
          const files = keepOthers(action.files, deps.activeSession(), leftDestination(), action.folder)
          if (files.length > 0) await deps.onBatchDownload(files, action.folder)
          return
        }
        case 'remote-to-remote': {
          const files = keepOthers(action.files, action.from, action.to, action.folder)
          if (files.length === 0) return
          await sftp.startBatchRemoteToRemoteTransfer(action.from, action.to, files, action.folder)
          if (action.to === deps.leftSession()) deps.relistLeft()
          return
        }
        case 'copy-remote': {
          const files = keepOthers(action.files, action.session, action.session, action.folder)
          if (files.length === 0) return
          await sftp.copyRemotePaths(action.session, files.map((f) => f.path), action.folder)
          if (action.session === deps.leftSession()) deps.relistLeft()
          return
        }
        case 'move-remote': {
          const files = keepOthers(action.files, action.session, action.session, action.folder)
          if (files.length === 0) return
          await sftp.moveRemotePaths(action.session, files.map((f) => f.path), action.folder)
          sftp.invalidateRemoteCache(action.session, action.folder)
          await sftp.fetchRemoteDir(action.session, action.folder, { force: true })
          if (action.session === deps.leftSession()) deps.relistLeft()
          return
        }
        case 'copy-local': {
          const files = keepOthers(action.files, null, null, action.folder)
          if (files.length === 0) return
          await sftp.copyLocalPaths(files.map((f) => f.path), action.folder)
          sftp.invalidateLocalCache(action.folder)
          await sftp.fetchLocalDir(sftp.localPath, { force: true })
          return
        }
        case 'desktop-upload': {
          const entries = await metadataOf(action.paths)
          if (entries.length > 0) await uploadTo(action.session, entries, action.folder)
          return
        }
        case 'desktop-copy-local': {
          await sftp.copyLocalPaths(action.paths, action.folder)
          if (options.dropLocalCaches) {
            sftp.invalidateLocalCache(action.folder)
            sftp.invalidateLocalCache(sftp.localPath)
          }
          await sftp.fetchLocalDir(sftp.localPath, { force: true })
          return
        }
      }
    } catch (error) {
      console.error(failure, error)
      deps.showToast(`${failure.replace(/:$/, '')}: ${errorText(error)}`, true)
    }
  }

  const context = (event: DragEvent | null) => ({
    activeSession: deps.activeSession(),
    leftSession: deps.leftSession(),
    copyModifier: !!event && (event.ctrlKey || event.altKey),
  })

  // ---- pane areas ----

  function paneDragEnter(_pane: PaneName, event: DragEvent) {
    event.preventDefault()
  }

  function paneDragOver(_pane: PaneName, event: DragEvent) {
    allow(event)
  }

  function paneDragLeave(_pane: PaneName, _event: DragEvent) {
    // The folder target follows the rows; the pane itself keeps nothing.
  }

  function paneDrop(pane: PaneName, event: DragEvent) {
    event.preventDefault()
    event.stopPropagation()
    const target = takeDropFolder()
    const data = dropData(event)
    if (pane === 'right') {
      const session = deps.activeSession()
      if (!session) return
      const folder =
        target && target.pane === 'remote' && target.inPane === 'right'
          ? target.path
          : sftp.sessionRemotePaths.get(session) || sftp.remotePath
      const place: DropPlace = { on: 'right-pane', session }
      void runAction(routeDrop(data, place, folder, context(event)), data.kind === 'desktop' ? 'Failed to parse dropped HTML5 files:' : 'Failed to move/copy remote files:')
      return
    }
    const folder = target && target.inPane === 'left' && target.pane === (deps.leftSession() ? 'remote' : 'local') ? target.path : leftFolder()
    void runAction(routeDrop(data, { on: 'left-pane' }, folder, context(event)), 'Failed to copy/upload files to left pane:')
  }

  // ---- folder rows and ".." rows ----

  // The side and session of a pane's rows.
  function sideOf(pane: PaneName): { side: DropSide; session: string | null } {
    if (pane === 'right') return { side: 'remote', session: deps.activeSession() }
    const left = deps.leftSession()
    return left ? { side: 'remote', session: left } : { side: 'local', session: null }
  }

  function overFolder(pane: PaneName, event: DragEvent, path: string) {
    allow(event)
    event.stopPropagation()
    const { side } = sideOf(pane)
    const current = activeDropFolder.value
    if (!current || current.path !== path || current.inPane !== pane) activeDropFolder.value = { pane: side, path, inPane: pane }
  }

  function leaveFolder(pane: PaneName, path: string) {
    const current = activeDropFolder.value
    if (current && current.path === path && current.inPane === pane) activeDropFolder.value = null
  }

  function dropOnFolder(pane: PaneName, event: DragEvent, path: string) {
    event.preventDefault()
    event.stopPropagation()
    activeDropFolder.value = null
    const { side, session } = sideOf(pane)
    const data = dropData(event)
    const failure =
      data.kind === 'desktop'
        ? side === 'local'
          ? 'Failed to copy files to folder:'
          : 'Failed to upload files to folder:'
        : side === 'local'
          ? 'Failed to copy files locally:'
          : 'Failed to move/copy remote files:'
    void runAction(routeDrop(data, { on: 'folder', side, session }, path, context(event)), failure)
  }

  function folderDragOver(pane: PaneName, event: DragEvent, entry: RowEntry) {
    if (!entry.is_dir) return
    overFolder(pane, event, entry.path)
  }

  function folderDragLeave(pane: PaneName, entry: RowEntry) {
    if (!entry.is_dir) return
    leaveFolder(pane, entry.path)
  }

  function folderDrop(pane: PaneName, event: DragEvent, entry: RowEntry) {
    if (!entry.is_dir) return
    dropOnFolder(pane, event, entry.path)
  }

  function parentDragOver(pane: PaneName, event: DragEvent) {
    const parent = deps.parentOf(paneId(pane))
    if (parent === null) return
    overFolder(pane, event, parent)
  }

  function parentDragLeave(pane: PaneName) {
    const parent = deps.parentOf(paneId(pane))
    if (parent !== null) leaveFolder(pane, parent)
  }

  function parentDrop(pane: PaneName, event: DragEvent) {
    const parent = deps.parentOf(paneId(pane))
    if (parent === null) return
    dropOnFolder(pane, event, parent)
  }

  function isDropTarget(pane: PaneName, path: string): boolean {
    const current = activeDropFolder.value
    return !!current && current.inPane === pane && current.path === path
  }

  // ---- drops from the desktop, through the window ----

  // The folder row (or ".." row) at a point of the page inside `pane`, if any.
  function folderAt(pane: PaneName, x: number, y: number): string | null {
    const hit = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null
    const row = hit?.closest('[data-row]') as HTMLElement | null
    if (!row || !deps.paneElement(pane)?.contains(row)) return null
    if (row.dataset.row === 'parent') return deps.parentOf(paneId(pane))
    return row.dataset.dir === 'true' ? (row.dataset.path ?? null) : null
  }

  function inside(el: HTMLElement | null, x: number, y: number): boolean {
    if (!el) return false
    const r = el.getBoundingClientRect()
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom
  }

  function onDesktopDrop(payload: DesktopDropPayload) {
    if (!deps.active() || !payload || payload.type !== 'drop') return
    const paths = Array.isArray(payload.paths) ? payload.paths.filter((p) => typeof p === 'string' && p !== '') : []
    const ratio = window.devicePixelRatio || 1
    const x = (payload.position?.x ?? 0) / ratio
    const y = (payload.position?.y ?? 0) / ratio
    const pane: PaneName | null = inside(deps.paneElement('right'), x, y) ? 'right' : inside(deps.paneElement('left'), x, y) ? 'left' : null
    const target = takeDropFolder()
    dragRecord = null
    if (!pane || paths.length === 0) return
    const { side } = sideOf(pane)
    const targeted = target && target.inPane === pane ? target.path : folderAt(pane, x, y)
    const data: DropData = { kind: 'desktop', paths }
    if (pane === 'right') {
      const session = deps.activeSession()
      if (!session) return
      const folder = targeted && side === 'remote' ? targeted : sftp.remotePath
      void runAction(routeDrop(data, { on: 'right-pane', session }, folder, context(null)), 'Failed to resolve dropped desktop files:')
      return
    }
    const folder = targeted ?? leftFolder()
    void runAction(routeDrop(data, { on: 'left-pane' }, folder, context(null)), 'Failed to copy/upload dropped desktop files to left pane:', {
      dropLocalCaches: true,
    })
  }

  let stopDesktopDrops: (() => void) | null = null
  let unmounted = false
  onMounted(() => {
    sftp
      .listenDesktopDrops(onDesktopDrop)
      .then((unlisten) => {
        if (unmounted) unlisten()
        else stopDesktopDrops = unlisten
      })
      .catch((error) => console.error('Failed to register webview drag-drop handler:', error))
  })
  onBeforeUnmount(() => {
    unmounted = true
    stopDesktopDrops?.()
    stopDesktopDrops = null
    if (clearTimer) clearTimeout(clearTimer)
    clearTimer = null
    dragRecord = null
  })

  return {
    activeDropFolder,
    dragStart,
    dragEnd,
    paneDragEnter,
    paneDragOver,
    paneDragLeave,
    paneDrop,
    folderDragOver,
    folderDragLeave,
    folderDrop,
    parentDragOver,
    parentDragLeave,
    parentDrop,
    isDropTarget,
    onDesktopDrop,
    runAction,
  }
}
