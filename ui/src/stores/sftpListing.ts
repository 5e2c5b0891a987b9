// The listing half of the file view's store: the local folder and the folder of the current session,
// their entries, a listing cache with a 60 s freshness, git status of the shown folders, liveness
// probes, and the throttled background refreshes the transfer engine asks for.
//
// The cache holds each listing under the key of the path asked for ("~", ".") and under the key of
// the canonical path the command answered; both keys refer to the same entry. A fresh entry is shown
// without any command; a stale one is shown at once and refreshed in the background. Listings are
// kept in shallow refs: a folder of 20,000 entries must not become 20,000 reactive proxies.
import { ref, shallowRef } from 'vue'
import type { ListedRecord } from '../bridge/packedListing'
import { invoke } from '../bridge'
import { cacheKeyPath } from '../lib/browserPaths'
import { readStored, writeStored } from '../lib/storage'

// A remote entry as "sftp_list_remote" answers it (the bridge knows its shape: it unpacks listings).
export type SftpFileEntry = ListedRecord

export interface LocalFileEntry {
  name: string
  path: string
  is_dir: boolean
  is_symlink: boolean
  symlink_target: string | null
  size: number
  modified: number
}

export interface GitRepoStatus {
  is_repo: boolean
  root: string | null
  branch: string | null
  files: Record<string, string>
}

interface CacheEntry<T> {
  timestamp: number
  canonical: string
  entries: T[]
}

export interface FetchOptions {
  force?: boolean
  background?: boolean
}

export const CACHE_FRESH_MS = 60_000
export const BACKGROUND_REFRESH_MS = 1_500
export const LAST_LOCAL_PATH_KEY = 'velmoxia_last_local_path'
export const lastRemotePathKey = (sessionId: string) => `velmoxia_last_remote_path_${sessionId}`

const remoteKey = (sessionId: string, path: string) => `${sessionId}:${cacheKeyPath(path)}`
const isFresh = (entry: CacheEntry<unknown>) => Date.now() - entry.timestamp < CACHE_FRESH_MS

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export function createListingState() {
  const currentSessionId = ref<string | null>(null)
  const remotePath = ref('.')
  const remoteFiles = shallowRef<SftpFileEntry[]>([])
  const selectedRemotePath = ref<string | null>(null)
  const isLoadingRemote = ref(false)
  const isBackgroundRefreshingRemote = ref(false)
  const remoteError = ref<string | null>(null)
  const sessionRemotePaths = shallowRef(new Map<string, string>())
  const sessionRemoteFiles = shallowRef(new Map<string, SftpFileEntry[]>())

  const localPath = ref('')
  const localFiles = shallowRef<LocalFileEntry[]>([])
  const selectedLocalPath = ref<string | null>(null)
  const isLoadingLocal = ref(false)
  const isBackgroundRefreshingLocal = ref(false)
  const localError = ref<string | null>(null)
  const localGitStatus = shallowRef<GitRepoStatus | null>(null)
  const remoteGitStatus = shallowRef<GitRepoStatus | null>(null)

  const localCache = new Map<string, CacheEntry<LocalFileEntry>>()
  const remoteCache = new Map<string, CacheEntry<SftpFileEntry>>()

  function rememberSession(sessionId: string, path: string, entries: SftpFileEntry[]) {
    const paths = new Map(sessionRemotePaths.value)
    const files = new Map(sessionRemoteFiles.value)
    paths.set(sessionId, path)
    files.set(sessionId, entries)
    sessionRemotePaths.value = paths
    sessionRemoteFiles.value = files
  }

  function forgetSession(sessionId: string) {
    const paths = new Map(sessionRemotePaths.value)
    const files = new Map(sessionRemoteFiles.value)
    paths.delete(sessionId)
    files.delete(sessionId)
    sessionRemotePaths.value = paths
    sessionRemoteFiles.value = files
  }

  function showLocal(canonical: string, entries: LocalFileEntry[]) {
    localPath.value = canonical
    localFiles.value = entries
    selectedLocalPath.value = null
  }

  function showRemote(canonical: string, entries: SftpFileEntry[]) {
    remotePath.value = canonical
    remoteFiles.value = entries
    selectedRemotePath.value = null
  }

  async function fetchLocalGitStatus(path?: string) {
    const target = path || localPath.value
    if (!target) return
    try {
      const status = await invoke<GitRepoStatus>('sftp_get_git_status', { path: target })
      // An answer for a folder no longer shown would badge the wrong rows.
      if (localPath.value === target) localGitStatus.value = status
    } catch {
      if (localPath.value === target) localGitStatus.value = null
    }
  }

  async function fetchRemoteGitStatus(sessionId: string | null | undefined, path?: string) {
    if (!sessionId) return
    const target = path || remotePath.value
    try {
      const status = await invoke<GitRepoStatus>('sftp_get_remote_git_status', { sessionId, path: target })
      if (currentSessionId.value === sessionId && remotePath.value === target) remoteGitStatus.value = status
    } catch {
      if (currentSessionId.value === sessionId && remotePath.value === target) remoteGitStatus.value = null
    }
  }

  async function fetchLocalDir(path?: string | null, options: FetchOptions = {}): Promise<boolean> {
    const requested = path === undefined ? localPath.value || null : path
    const key = requested === null ? null : cacheKeyPath(requested)
    const cached = key === null ? undefined : localCache.get(key)
    let refreshing = false
    if (!options.force && cached) {
      showLocal(cached.canonical, cached.entries)
      if (isFresh(cached)) return true
      isBackgroundRefreshingLocal.value = true
      refreshing = true
    } else if (options.background) {
      isBackgroundRefreshingLocal.value = true
      refreshing = true
    } else {
      isLoadingLocal.value = true
      localError.value = null
    }
    // A refresh must not take the pane back to its folder once the user has moved on.
    const shownAtStart = localPath.value
    try {
      const [canonical, entries] = await invoke<[string, LocalFileEntry[]]>('sftp_list_local', { dirPath: requested })
      const entry: CacheEntry<LocalFileEntry> = { timestamp: Date.now(), canonical, entries }
      if (key !== null) localCache.set(key, entry)
      localCache.set(cacheKeyPath(canonical), entry)
      if (refreshing && localPath.value !== shownAtStart) return true
      showLocal(canonical, entries)
      writeStored(LAST_LOCAL_PATH_KEY, canonical)
      void fetchLocalGitStatus(canonical)
      return true
    } catch (error) {
      console.warn('Failed to list local directory:', error)
      if (!cached) localError.value = errorText(error)
      return false
    } finally {
      isLoadingLocal.value = false
      isBackgroundRefreshingLocal.value = false
    }
  }

  async function fetchRemoteDir(sessionId: string | null | undefined, path?: string | null, options: FetchOptions = {}) {
    if (!sessionId) return
    const requested = path || remotePath.value || '.'
    const key = remoteKey(sessionId, requested)
    const cached = remoteCache.get(key)
    const isCurrent = () => currentSessionId.value === sessionId
    let refreshing = false
    if (!options.force && cached) {
      rememberSession(sessionId, cached.canonical, cached.entries)
      if (isCurrent()) showRemote(cached.canonical, cached.entries)
      if (isFresh(cached)) return
      if (isCurrent()) isBackgroundRefreshingRemote.value = true
      refreshing = true
    } else if (options.background) {
      if (isCurrent()) isBackgroundRefreshingRemote.value = true
      refreshing = true
    } else if (isCurrent()) {
      isLoadingRemote.value = true
      remoteError.value = null
    }
    const shownAtStart = isCurrent() ? remotePath.value : null
    try {
      const [canonical, entries] = await invoke<[string, SftpFileEntry[]]>('sftp_list_remote', { sessionId, path: requested })
      const entry: CacheEntry<SftpFileEntry> = { timestamp: Date.now(), canonical, entries }
      remoteCache.set(key, entry)
      remoteCache.set(remoteKey(sessionId, canonical), entry)
      if (refreshing && isCurrent() && shownAtStart !== null && remotePath.value !== shownAtStart) return
      writeStored(lastRemotePathKey(sessionId), canonical)
      rememberSession(sessionId, canonical, entries)
      if (isCurrent()) {
        showRemote(canonical, entries)
        void fetchRemoteGitStatus(sessionId, canonical)
      }
    } catch (error) {
      console.warn('Failed to list remote directory:', error)
      if (isCurrent() && !cached) remoteError.value = errorText(error)
    } finally {
      if (isCurrent()) {
        isLoadingRemote.value = false
        isBackgroundRefreshingRemote.value = false
      }
    }
  }

  async function initLocal() {
    isLoadingLocal.value = true
    localError.value = null
    try {
      const stored = readStored(LAST_LOCAL_PATH_KEY)
      const shown = stored ? await fetchLocalDir(stored) : false
      if (!shown) {
        const home = await invoke<string>('sftp_get_default_local_path')
        await fetchLocalDir(home)
        localError.value = null
      }
    } catch (error) {
      console.warn('Failed to init local directory:', error)
      localError.value = errorText(error)
    } finally {
      isLoadingLocal.value = false
    }
  }

  function resetRemote() {
    currentSessionId.value = null
    remoteFiles.value = []
    remotePath.value = '.'
    selectedRemotePath.value = null
    remoteError.value = null
    remoteGitStatus.value = null
    isLoadingRemote.value = false
    isBackgroundRefreshingRemote.value = false
  }

  async function switchSession(sessionId: string | null | undefined, path?: string | null) {
    if (!sessionId) {
      resetRemote()
      return
    }
    if (currentSessionId.value !== sessionId) {
      // Flags of the previous session's listings are theirs; the new session starts clear.
      isLoadingRemote.value = false
      isBackgroundRefreshingRemote.value = false
      remoteGitStatus.value = null
    }
    currentSessionId.value = sessionId
    remoteError.value = null
    selectedRemotePath.value = null
    const rememberedPath = sessionRemotePaths.value.get(sessionId)
    const rememberedFiles = sessionRemoteFiles.value.get(sessionId)
    if (!path && rememberedPath !== undefined && rememberedFiles !== undefined) {
      showRemote(rememberedPath, rememberedFiles)
      void fetchRemoteGitStatus(sessionId, rememberedPath)
      void fetchRemoteDir(sessionId, rememberedPath)
      return
    }
    const target = path || readStored(lastRemotePathKey(sessionId)) || '.'
    showRemote(target, [])
    await fetchRemoteDir(sessionId, target)
  }

  function invalidateLocalCache(path?: string) {
    if (path === undefined) localCache.clear()
    else localCache.delete(cacheKeyPath(path))
  }

  function invalidateRemoteCache(sessionId?: string, path?: string) {
    if (sessionId === undefined) {
      remoteCache.clear()
      return
    }
    if (path === undefined) {
      const prefix = `${sessionId}:`
      for (const key of [...remoteCache.keys()]) if (key.startsWith(prefix)) remoteCache.delete(key)
      return
    }
    remoteCache.delete(remoteKey(sessionId, path))
  }

  function clearAllCache() {
    localCache.clear()
    remoteCache.clear()
  }

  function clearSession(sessionId: string) {
    forgetSession(sessionId)
    invalidateRemoteCache(sessionId)
    if (currentSessionId.value === sessionId) resetRemote()
  }

  let lastLocalRefresh = -Infinity
  let lastRemoteRefresh = -Infinity

  function triggerBackgroundLocalRefresh() {
    const now = Date.now()
    if (now - lastLocalRefresh < BACKGROUND_REFRESH_MS) return
    lastLocalRefresh = now
    if (!localPath.value) return
    invalidateLocalCache(localPath.value)
    fetchLocalDir(localPath.value, { force: true, background: true }).catch(() => {})
  }

  function triggerBackgroundRemoteRefresh(sessionId: string) {
    const now = Date.now()
    if (now - lastRemoteRefresh < BACKGROUND_REFRESH_MS) return
    lastRemoteRefresh = now
    if (sessionId !== currentSessionId.value || !remotePath.value) return
    invalidateRemoteCache(sessionId, remotePath.value)
    fetchRemoteDir(sessionId, remotePath.value, { force: true, background: true }).catch(() => {})
  }

  async function checkSessionHealth(sessionId: string): Promise<boolean> {
    try {
      return (await invoke<boolean>('sftp_ping', { sessionId })) === true
    } catch {
      return false
    }
  }

  return {
    currentSessionId,
    remotePath,
    remoteFiles,
    selectedRemotePath,
    isLoadingRemote,
    isBackgroundRefreshingRemote,
    remoteError,
    sessionRemotePaths,
    sessionRemoteFiles,
    localPath,
    localFiles,
    selectedLocalPath,
    isLoadingLocal,
    isBackgroundRefreshingLocal,
    localError,
    localGitStatus,
    remoteGitStatus,
    fetchLocalDir,
    fetchRemoteDir,
    initLocal,
    switchSession,
    clearSession,
    invalidateLocalCache,
    invalidateRemoteCache,
    clearAllCache,
    triggerBackgroundLocalRefresh,
    triggerBackgroundRemoteRefresh,
    fetchLocalGitStatus,
    fetchRemoteGitStatus,
    checkSessionHealth,
  }
}

export type ListingState = ReturnType<typeof createListingState>
