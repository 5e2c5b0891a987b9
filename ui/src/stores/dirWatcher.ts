// Folder pairings (a local folder uploaded to a remote one on every change): the page's copies of
// the pairings, kept current from "dir-watcher:event", the last event of any pairing, and the
// operations that start, pause, resume and remove them.
import { defineStore } from 'pinia'
import { onScopeDispose, ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '../bridge'

export interface DirWatcherPairing {
  id: string
  session_id: string
  local_dir: string
  remote_dir: string
  enabled: boolean
  ignore_patterns?: string[]
  last_sync_time?: number | null
  last_synced_file?: string | null
  // "watching", "paused" or "error" as the native side keeps it; "syncing" only in the page.
  status: string
  error?: string | null
  files_uploaded: number
}

export interface DirWatcherSyncEvent {
  watcher_id: string
  session_id?: string
  filename: string
  relative_path?: string
  remote_path?: string
  status: 'syncing' | 'uploaded' | 'error'
  error: string | null
  timestamp: number
}

// The ignore field of the pairing dialog: comma-separated, blanks dropped.
export function splitIgnorePatterns(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
}

export const useDirWatcherStore = defineStore('dirWatcher', () => {
  const pairings = ref<DirWatcherPairing[]>([])
  const lastSyncEvent = ref<DirWatcherSyncEvent | null>(null)
  let unlisten: UnlistenFn | null = null
  let subscribing: Promise<void> | null = null

  function onSyncEvent(event: DirWatcherSyncEvent) {
    lastSyncEvent.value = event
    pairings.value = pairings.value.map((p) => {
      if (p.id !== event.watcher_id) return p
      if (event.status === 'uploaded') {
        return {
          ...p,
          files_uploaded: p.files_uploaded + 1,
          last_synced_file: event.filename,
          last_sync_time: event.timestamp,
          status: 'watching',
          error: null,
        }
      }
      if (event.status === 'error') return { ...p, status: 'error', error: event.error || 'Upload failed' }
      if (event.status === 'syncing') return { ...p, status: 'syncing' }
      return p
    })
  }

  function upsert(pairing: DirWatcherPairing) {
    const at = pairings.value.findIndex((p) => p.id === pairing.id)
    if (at < 0) pairings.value = [...pairings.value, pairing]
    else pairings.value = pairings.value.map((p, i) => (i === at ? pairing : p))
  }

  async function loadPairings(sessionId?: string) {
    try {
      pairings.value = await invoke<DirWatcherPairing[]>('sftp_list_dir_watchers', { sessionId: sessionId ?? null })
    } catch (error) {
      console.warn('Failed to list dir watchers:', error)
    }
  }

  // One subscription per page, also when two callers start at once; a failed one is tried again.
  function subscribe(): Promise<void> {
    if (!subscribing) {
      subscribing = listen<DirWatcherSyncEvent>('dir-watcher:event', (event) => onSyncEvent(event.payload)).then(
        (stop) => {
          unlisten = stop
        },
        (error) => {
          console.warn('Failed to listen to dir-watcher:event', error)
          subscribing = null
        },
      )
    }
    return subscribing
  }

  async function init() {
    await subscribe()
    await loadPairings()
  }

  async function startWatcher(sessionId: string, localDir: string, remoteDir: string, ignorePatterns?: string[] | null) {
    const pairing = await invoke<DirWatcherPairing>('sftp_start_dir_watcher', {
      sessionId,
      localDir,
      remoteDir,
      ignorePatterns: ignorePatterns ?? null,
    })
    upsert(pairing)
    return pairing
  }

  async function toggleWatcher(watcherId: string, enabled: boolean): Promise<DirWatcherPairing | null> {
    try {
      const updated = await invoke<DirWatcherPairing>('sftp_toggle_dir_watcher', { watcherId, enabled })
      pairings.value = pairings.value.map((p) => (p.id === watcherId ? updated : p))
      return updated
    } catch (error) {
      console.warn('Failed to toggle dir watcher:', error)
      return null
    }
  }

  async function stopWatcher(watcherId: string) {
    try {
      await invoke('sftp_stop_dir_watcher', { watcherId })
      pairings.value = pairings.value.filter((p) => p.id !== watcherId)
    } catch (error) {
      console.warn('Failed to stop dir watcher:', error)
    }
  }

  // Ends the event subscription (the page's stores live as long as the page; tests reset them).
  function dispose() {
    unlisten?.()
    unlisten = null
    subscribing = null
  }
  // The store owns its subscription: it ends with the store.
  onScopeDispose(dispose)

  return { dispose, pairings, lastSyncEvent, init, loadPairings, startWatcher, toggleWatcher, stopWatcher }
})
