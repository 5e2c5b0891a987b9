// The file view's editing entry points: the built-in editor, the preview window, external editing
// and the folder-pairing dialog, with the notices and refreshes that follow their uploads and saves.
// The browser creates one and places the dialogs; menus and keys call its open actions.
import { computed, onMounted, ref, watch } from 'vue'
import type { PreviewFile } from '../lib/quickLook'
import { useDirWatcherStore } from '../stores/dirWatcher'
import { errorText, useExternalEditStore } from '../stores/externalEdit'
import type { RowEntry } from '../components/SftpFileRows.vue'
import type { PaneId } from './useBrowserKeys'
import type { useFileBrowser } from './useFileBrowser'

type Browser = ReturnType<typeof useFileBrowser>
type Side = 'local' | 'remote'

export interface EditorTarget {
  pane: PaneId
  target: Side
  sessionId: string | null
  filePath: string
  fileName: string
}

export interface PreviewTarget {
  pane: PaneId
  target: Side
  sessionId: string | null
  file: PreviewFile
}

// Steps from `from` to the next (or previous) file of the list, wrapping around; -1 when none.
export function stepToFile(entries: readonly { is_dir: boolean }[], from: number, direction: 1 | -1): number {
  const n = entries.length
  if (n === 0) return -1
  const start = from < 0 ? 0 : from
  for (let k = 1; k <= n; k++) {
    const i = (((start + direction * k) % n) + n) % n
    if (!entries[i].is_dir) return i
  }
  return -1
}

export function useEditingDialogs(props: { sessionId: string | null }, b: Browser) {
  const externalEdit = useExternalEditStore()
  const dirWatcher = useDirWatcherStore()

  const editor = ref<EditorTarget | null>(null)
  const editorShown = ref(false)
  const preview = ref<PreviewTarget | null>(null)
  const previewShown = ref(false)
  const pairing = ref<{ show: boolean; localDir: string; remoteDir: string }>({ show: false, localDir: '', remoteDir: '' })

  // Where an action on a pane goes: the left pane is local unless it shows a session.
  function sideOf(pane: PaneId): { target: Side; sessionId: string | null } {
    if (pane === 'local' && !b.leftIsRemote.value) return { target: 'local', sessionId: null }
    return { target: 'remote', sessionId: pane === 'local' ? b.leftPaneSource.value : props.sessionId }
  }

  function openEditor(pane: PaneId, entry: Pick<RowEntry, 'name' | 'path'>) {
    editor.value = { pane, ...sideOf(pane), filePath: entry.path, fileName: entry.name }
    editorShown.value = true
  }

  function closeEditor() {
    editorShown.value = false
  }

  // After a save: the folder of the saved file is listed again.
  function onEditorSaved() {
    const e = editor.value
    if (!e) return
    if (e.pane === 'local') {
      if (!b.leftIsRemote.value) b.sftp.invalidateLocalCache(b.sftp.localPath)
      b.refreshPane('local', () => {})
    } else if (props.sessionId) {
      b.sftp.invalidateRemoteCache(props.sessionId, b.sftp.remotePath)
      void b.sftp.fetchRemoteDir(props.sessionId, b.sftp.remotePath, { force: true })
    }
  }

  function previewCandidate(pane: PaneId): RowEntry | null {
    const v = b.view(pane)
    const shown = b.rows(pane)
    const selected = shown.find((e) => v.selected.value.has(e.path))
    if (selected) return selected.is_dir ? null : selected
    const clicked = shown[v.lastClicked.value]
    if (clicked && !clicked.is_dir) return clicked
    return shown.find((e) => !e.is_dir) ?? null
  }

  function openPreview(pane: PaneId, entry?: RowEntry | PreviewFile) {
    const file = entry ?? previewCandidate(pane)
    if (!file) return
    preview.value = { pane, ...sideOf(pane), file }
    previewShown.value = true
  }

  function togglePreview(pane: PaneId) {
    if (previewShown.value) previewShown.value = false
    else openPreview(pane)
  }

  const previewIndex = computed(() => {
    const p = preview.value
    return p ? b.rows(p.pane).findIndex((e) => e.path === p.file.path) : -1
  })
  const previewCount = computed(() => (preview.value ? b.rows(preview.value.pane).length : 0))

  function stepPreview(direction: 1 | -1) {
    const p = preview.value
    if (!p) return
    const shown = b.rows(p.pane)
    const at = stepToFile(shown, previewIndex.value, direction)
    if (at >= 0) preview.value = { ...p, file: shown[at] }
  }

  function previewToEditor() {
    const p = preview.value
    if (p) openEditor(p.pane, p.file)
  }

  function editorChoice(): string {
    const s = b.settings
    return s.preferredExternalEditor === 'custom' ? s.customExternalEditorCommand : s.preferredExternalEditor
  }

  async function openInExternalEditor(pane: PaneId, entry: Pick<RowEntry, 'name' | 'path'>) {
    const { sessionId } = sideOf(pane)
    if (!sessionId) return
    b.showToast(`Opening ${entry.name} in external editor...`, false, true, 2500)
    try {
      await externalEdit.startEdit(sessionId, entry.path, editorChoice())
      b.showToast(`Watching ${entry.name} for external edits (auto-upload on save)`, false, false, 3500)
    } catch (error) {
      console.warn('Failed to start external edit:', error)
      b.showToast(`Failed to open in external editor: ${errorText(error)}`, true, false, 6000)
    }
  }

  function openPairing(localDir?: string, remoteDir?: string) {
    pairing.value = { show: true, localDir: localDir ?? b.sftp.localPath ?? '', remoteDir: remoteDir ?? b.sftp.remotePath ?? '' }
  }

  function closePairing() {
    pairing.value = { ...pairing.value, show: false }
  }

  const isDialogOpen = () => editorShown.value || pairing.value.show

  function refreshAfterUpload() {
    if (!props.sessionId) return
    b.sftp.invalidateRemoteCache(props.sessionId, b.sftp.remotePath)
    void b.sftp.fetchRemoteDir(props.sessionId, b.sftp.remotePath, { force: true })
  }

  watch(
    () => externalEdit.lastSyncNotification,
    (notice) => {
      if (!notice) return
      b.showToast(`Auto-uploaded: ${notice.filename} (${notice.time})`, false, false, 3000)
      if (b.leftIsRemote.value) b.refreshPane('local', () => {})
      refreshAfterUpload()
    },
  )
  watch(
    () => dirWatcher.lastSyncEvent,
    (event) => {
      if (!event || event.status !== 'uploaded' || !props.sessionId) return
      b.showToast(`Auto-synced: ${event.relative_path ?? event.filename}`, false, false, 3000)
      refreshAfterUpload()
    },
  )

  onMounted(() => {
    const sessionId = props.sessionId
    void externalEdit.init().then(() => (sessionId ? externalEdit.loadActiveEdits(sessionId) : undefined))
    void dirWatcher.init().then(() => (sessionId ? dirWatcher.loadPairings(sessionId) : undefined))
  })

  return {
    editor,
    editorShown,
    preview,
    previewShown,
    previewIndex,
    previewCount,
    pairing,
    openEditor,
    closeEditor,
    onEditorSaved,
    openPreview,
    togglePreview,
    stepPreview,
    previewToEditor,
    openInExternalEditor,
    openPairing,
    closePairing,
    isDialogOpen,
  }
}
