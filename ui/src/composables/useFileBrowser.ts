// The dual-pane browser's state and routing: which source the left pane shows, which pane is active,
// the per-pane view state, the shown entries, navigation with history and lockstep, selection,
// bookmarks, row styles and git badges, the notice, and the reactions to session changes. The
// component draws it; the stores hold the file state.
import { computed, ref, shallowRef, watch, type CSSProperties, type Ref } from 'vue'
import { isPlainName, localParentPath, remoteParentPath } from '../lib/browserPaths'
import { readStored, writeStored } from '../lib/storage'
import { visibleCount } from '../lib/shownEntries'
import { useSettingsStore } from '../stores/settings'
import { useSftpStore, type SftpFileEntry } from '../stores/sftp'
import { errorText } from '../stores/sftpListing'
import { useSshStore } from '../stores/ssh'
import { useVaultStore } from '../stores/vault'
import type { RowEntry } from '../components/SftpFileRows.vue'
import type { PaneId } from './useBrowserKeys'
import { usePaneView, type PaneView } from './usePaneView'
import { useShownEntries } from './useShownEntries'

export const LOCAL_BOOKMARKS_KEY = 'velmoxia_local_bookmarks'
export const REMOTE_BOOKMARKS_KEY = 'velmoxia_remote_bookmarks'
export const DEFAULT_REMOTE_BOOKMARKS = ['/', '/var/www', '/etc', '/home']

const DENSITY: Record<string, { row: string; cell: string; padY: number }> = {
  compact: { row: 'py-0', cell: 'px-[6px]', padY: 0 },
  normal: { row: 'py-[2px]', cell: 'px-[6px]', padY: 2 },
  relaxed: { row: 'py-[4px]', cell: 'px-[8px]', padY: 4 },
}

function readBookmarks(key: string, fallback: string[]): string[] {
  const raw = readStored(key)
  if (!raw) return [...fallback]
  try {
    const parsed: unknown = JSON.parse(raw)
    if (!Array.isArray(parsed)) throw new Error('not a list')
    return parsed.filter((p): p is string => typeof p === 'string')
  } catch (error) {
    console.warn('Failed to load bookmarks:', error)
    return [...fallback]
  }
}

export interface ToastState {
  message: string
  isError: boolean
  isLoading: boolean
}

export function useFileBrowser(props: { sessionId: string | null; active: boolean }) {
  const sftp = useSftpStore()
  const ssh = useSshStore()
  const settings = useSettingsStore()
  const vault = useVaultStore()

  const leftPaneSource = ref<string>('local')
  const activePane = ref<PaneId>('local')
  const showHiddenFiles = ref(false)
  const localView = usePaneView('velmoxia_local_sort_by', 'velmoxia_local_sort_order')
  const leftRemoteView = usePaneView('velmoxia_left_remote_sort_by', 'velmoxia_left_remote_sort_order')
  const remoteView = usePaneView('velmoxia_remote_sort_by', 'velmoxia_remote_sort_order')

  const leftRemotePath = ref('/')
  const leftRemoteFiles = shallowRef<SftpFileEntry[]>([])
  const leftRemoteLoading = ref(false)
  const leftRemoteError = ref<string | null>(null)
  let leftListing = 0

  const localBookmarks = ref(readBookmarks(LOCAL_BOOKMARKS_KEY, []))
  const remoteBookmarks = ref(readBookmarks(REMOTE_BOOKMARKS_KEY, DEFAULT_REMOTE_BOOKMARKS))

  const hasSession = computed(() => !!props.sessionId)
  const leftIsRemote = computed(() => leftPaneSource.value !== 'local')
  const leftView = computed<PaneView>(() => (leftIsRemote.value ? leftRemoteView : localView))
  const view = (pane: PaneId): PaneView => (pane === 'local' ? leftView.value : remoteView)

  // ---- shown entries ----
  const shownFor = (entries: Ref<readonly RowEntry[]>, v: PaneView) =>
    useShownEntries(entries, { sortBy: v.sortBy, sortOrder: v.sortOrder, query: v.filterText, showHiddenFiles })
  const localShown = shownFor(computed(() => sftp.localFiles), localView)
  const leftRemoteShown = shownFor(leftRemoteFiles, leftRemoteView)
  const remoteShown = shownFor(computed(() => sftp.remoteFiles), remoteView)
  // While comparing with identical files hidden, the local and the right pane keep only what differs.
  const comparisonFilter = shallowRef<((side: 'local' | 'remote', entries: readonly RowEntry[]) => readonly RowEntry[]) | null>(null)
  const localKept = computed(() => (comparisonFilter.value ? comparisonFilter.value('local', localShown.value) : localShown.value))
  const remoteKept = computed(() => (comparisonFilter.value ? comparisonFilter.value('remote', remoteShown.value) : remoteShown.value))
  const rows = (pane: PaneId): readonly RowEntry[] =>
    pane === 'local' ? (leftIsRemote.value ? leftRemoteShown.value : localKept.value) : remoteKept.value
  const listing = (pane: PaneId): readonly RowEntry[] =>
    pane === 'local' ? (leftIsRemote.value ? leftRemoteFiles.value : sftp.localFiles) : sftp.remoteFiles
  const totalCount = (pane: PaneId) => visibleCount(listing(pane), showHiddenFiles.value)

  // ---- paths ----
  const leftPath = computed(() => (leftIsRemote.value ? leftRemotePath.value : sftp.localPath))
  const rightPath = computed(() => sftp.remotePath)
  const currentPath = (pane: PaneId) => (pane === 'local' ? leftPath.value : rightPath.value)
  const parentOf = (pane: PaneId): string | null => {
    if (pane === 'local') return leftIsRemote.value ? remoteParentPath(leftRemotePath.value) : localParentPath(sftp.localPath)
    return hasSession.value ? remoteParentPath(sftp.remotePath) : null
  }

  // ---- notices ----
  const toast = ref<ToastState | null>(null)
  let toastTimer: ReturnType<typeof setTimeout> | null = null
  function showToast(message: string, isError = false, isLoading = false, duration = 3500) {
    if (toastTimer) clearTimeout(toastTimer)
    toast.value = { message, isError, isLoading }
    toastTimer = setTimeout(() => (toast.value = null), duration)
  }
  function hideToast() {
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = null
    toast.value = null
  }
  watch(
    () => sftp.transferToast,
    (notice) => {
      if (notice) showToast(notice.message, notice.isError, false, 4500)
    },
  )

  // ---- listing ----
  async function listLeftRemote(path: string) {
    const sessionId = leftPaneSource.value
    if (sessionId === 'local') return
    const ticket = ++leftListing
    leftRemoteLoading.value = true
    leftRemoteError.value = null
    try {
      const [canonical, entries] = await sftp.listRemoteUncached(sessionId, path)
      if (ticket !== leftListing || leftPaneSource.value !== sessionId) return
      leftRemotePath.value = canonical
      leftRemoteFiles.value = entries
    } catch (error) {
      console.warn('Failed to fetch left remote dir:', error)
      if (ticket === leftListing) leftRemoteError.value = errorText(error)
    } finally {
      if (ticket === leftListing) leftRemoteLoading.value = false
    }
  }

  function listPath(pane: PaneId, path: string) {
    if (pane === 'local') {
      if (leftIsRemote.value) void listLeftRemote(path)
      else void sftp.fetchLocalDir(path)
    } else if (props.sessionId) {
      void sftp.fetchRemoteDir(props.sessionId, path)
    }
  }

  const lockstep = (pane: PaneId) => sftp.isSynchronizedBrowsing && hasSession.value && !(pane === 'local' && leftIsRemote.value) && !leftIsRemote.value
  const other = (pane: PaneId): PaneId => (pane === 'local' ? 'remote' : 'local')

  function navigateUp(pane: PaneId) {
    const parent = parentOf(pane)
    if (parent === null) return
    listPath(pane, parent)
    if (lockstep(pane)) {
      const otherParent = parentOf(other(pane))
      if (otherParent !== null) listPath(other(pane), otherParent)
    }
  }

  function navigateTo(pane: PaneId, path: string) {
    if (path) listPath(pane, path)
  }

  function step(pane: PaneId, direction: -1 | 1) {
    const path = view(pane).stepHistory(direction)
    if (path) listPath(pane, path)
  }

  // Opens a row: a folder is listed. A name that is not one plain component (a hostile server can
  // send "..", "a/b" or a NUL) is refused rather than turned into a path.
  function openEntry(pane: PaneId, entry: RowEntry) {
    if (!entry.is_dir) return
    if (!isPlainName(entry.name)) {
      showToast(`Refusing to open "${entry.name}": the server sent a name that is not a single file name`, true, false, 7000)
      return
    }
    listPath(pane, entry.path)
    if (lockstep(pane)) {
      const lower = entry.name.toLowerCase()
      const twin = listing(other(pane)).find((e) => e.is_dir && e.name.toLowerCase() === lower && isPlainName(e.name))
      if (twin) listPath(other(pane), twin.path)
    }
  }

  function refreshPane(pane: PaneId, probe: (sessionId: string) => void) {
    if (pane === 'local') {
      if (leftIsRemote.value) void listLeftRemote(leftRemotePath.value)
      else void sftp.fetchLocalDir(sftp.localPath || undefined, { force: true })
      return
    }
    if (props.sessionId) probe(props.sessionId)
    else void sftp.fetchLocalDir(sftp.localPath || undefined, { force: true })
  }

  // ---- selection ----
  function setStoreSelectedPath(pane: PaneId, path: string | null) {
    if (pane === 'local' && !leftIsRemote.value) sftp.selectedLocalPath = path
    else if (pane === 'remote') sftp.selectedRemotePath = path
  }

  function onRowClick(pane: PaneId, event: MouseEvent, entry: RowEntry, index: number) {
    const v = view(pane)
    const shown = rows(pane)
    const toggle = event.ctrlKey || event.metaKey
    if (event.shiftKey && v.lastClicked.value >= 0) {
      const [lo, hi] = v.lastClicked.value <= index ? [v.lastClicked.value, index] : [index, v.lastClicked.value]
      const range = shown.slice(lo, hi + 1).map((e) => e.path)
      v.selected.value = new Set(toggle ? [...v.selected.value, ...range] : range)
    } else if (toggle) {
      const next = new Set(v.selected.value)
      if (next.has(entry.path)) next.delete(entry.path)
      else next.add(entry.path)
      v.selected.value = next
      v.lastClicked.value = index
    } else {
      v.selected.value = new Set([entry.path])
      v.lastClicked.value = index
    }
    v.anchor.value = index
    v.parentSelected.value = false
    setStoreSelectedPath(pane, entry.path)
    activePane.value = pane
  }

  function onEmptyClick(pane: PaneId) {
    view(pane).clearSelection()
  }

  function onParentClick(pane: PaneId) {
    const v = view(pane)
    v.clearSelection()
    v.parentSelected.value = true
    setStoreSelectedPath(pane, parentOf(pane) ?? '')
    activePane.value = pane
  }

  // Kept per side, so that a pane drawn again gets the same list while its selection is unchanged.
  const selectedOf = (pane: PaneId) =>
    computed<RowEntry[]>(() => {
      const selected = view(pane).selected.value
      return selected.size === 0 ? [] : listing(pane).filter((e) => selected.has(e.path))
    })
  const selectedByPane = { local: selectedOf('local'), remote: selectedOf('remote') }
  const selectedFiles = (pane: PaneId) => selectedByPane[pane].value

  // ---- styles and badges ----
  function rowStyle(isLeft: boolean, path: string, entry: RowEntry | null): CSSProperties {
    const pane: PaneId = isLeft ? 'local' : 'remote'
    const v = view(pane)
    const isSelected = entry ? v.selected.value.has(path) : v.parentSelected.value
    const accent = isLeft && !leftIsRemote.value ? 'var(--color-accent)' : 'var(--color-accent-secondary)'
    if (isSelected) return { backgroundColor: 'var(--color-bg-hover)', borderLeftColor: accent }
    return { borderLeftColor: 'transparent' }
  }

  function gitStatus(isLocal: boolean, entry: RowEntry): string | null {
    const status = isLocal ? sftp.localGitStatus : sftp.remoteGitStatus
    if (!status?.is_repo) return null
    const files = status.files
    const path = entry.path.replace(/\\/g, '/')
    if (files[path]) return files[path]
    const root = status.root?.replace(/\\/g, '/').replace(/\/+$/, '')
    if (root && path.startsWith(`${root}/`) && files[path.slice(root.length + 1)]) return files[path.slice(root.length + 1)]
    if (files[entry.name]) return files[entry.name]
    if (entry.is_dir) {
      const inside = `/${entry.name}/`
      if (Object.keys(files).some((k) => k.includes(inside) || k.startsWith(`${entry.name}/`))) return 'has-changes'
    }
    return null
  }

  // ---- bookmarks ----
  function toggleBookmark(pane: PaneId, path?: string) {
    const remote = pane === 'remote' || leftIsRemote.value
    const list = remote ? remoteBookmarks : localBookmarks
    const target = path ?? currentPath(pane)
    if (!target) return
    list.value = list.value.includes(target) ? list.value.filter((p) => p !== target) : [...list.value, target]
    writeStored(remote ? REMOTE_BOOKMARKS_KEY : LOCAL_BOOKMARKS_KEY, JSON.stringify(list.value))
  }

  // ---- sources and sessions ----
  function switchLeftSource(source: string) {
    leftPaneSource.value = source
    leftRemoteView.clearSelection()
    localView.clearSelection()
    leftRemoteFiles.value = []
    leftRemoteError.value = null
    if (source !== 'local') {
      const start = leftRemotePath.value && leftRemotePath.value !== '/' ? leftRemotePath.value : '.'
      void listLeftRemote(start)
    }
  }

  // A session shown on the left that is closed takes the left pane back to the local disk.
  watch(
    () => ssh.sessions.map((s) => s.sessionId),
    (ids) => {
      if (leftPaneSource.value !== 'local' && !ids.includes(leftPaneSource.value)) switchLeftSource('local')
    },
  )

  const isAnyDialogOpen = () => settings.isSettingsModalOpen || vault.showModal

  // Folder changes: fresh selection and filter, and the history.
  watch(() => sftp.localPath, (path) => !leftIsRemote.value && localView.folderChanged(path))
  watch(leftRemotePath, (path) => leftIsRemote.value && leftRemoteView.folderChanged(path))
  watch(
    () => sftp.remotePath,
    (path) => {
      if (hasSession.value) remoteView.folderChanged(path)
    },
  )

  return {
    sftp,
    ssh,
    settings,
    leftPaneSource,
    activePane,
    showHiddenFiles,
    localView,
    leftRemoteView,
    remoteView,
    leftView,
    view,
    leftRemotePath,
    leftRemoteLoading,
    leftRemoteError,
    listLeftRemote,
    comparisonFilter,
    localBookmarks,
    remoteBookmarks,
    hasSession,
    leftIsRemote,
    rows,
    listing,
    totalCount,
    currentPath,
    parentOf,
    toast,
    showToast,
    hideToast,
    listPath,
    navigateUp,
    navigateTo,
    step,
    openEntry,
    refreshPane,
    setStoreSelectedPath,
    onRowClick,
    onEmptyClick,
    onParentClick,
    selectedFiles,
    rowStyle,
    gitStatus,
    toggleBookmark,
    switchLeftSource,
    isAnyDialogOpen,
    density: computed(() => DENSITY[settings.browserRowDensity] ?? DENSITY.normal),
    rowHeight: computed(() => Math.round(settings.browserFontSize * 1.5) + 6 + 2 * (DENSITY[settings.browserRowDensity] ?? DENSITY.normal).padY),
  }
}
