// Folder pairings (a local folder uploaded to a remote one on every change), as far as the Settings
// dialog uses them: the list, kept current from "dir-watcher:event", and pausing or removing one.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke, listen } from '../bridge'

export interface DirWatcherPairing {
  id: string
  session_id: string
  local_dir: string
  remote_dir: string
  enabled: boolean
  status: string
  files_uploaded: number
  last_synced_file?: string | null
  last_sync_time?: number | null
  error?: string | null
}

interface DirWatcherSyncEvent {
  watcher_id: string
  filename: string
  status: 'syncing' | 'uploaded' | 'error'
  error: string | null
  timestamp: number
}

export const useDirWatcherStore = defineStore('dirWatcher', () => {
  const pairings = ref<DirWatcherPairing[]>([])
  let subscribed = false

  function onSyncEvent(event: DirWatcherSyncEvent) {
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
      return { ...p, status: 'syncing' }
    })
  }

  async function loadPairings(sessionId?: string) {
    try {
      pairings.value = await invoke<DirWatcherPairing[]>('sftp_list_dir_watchers', { sessionId: sessionId ?? null })
    } catch (error) {
      console.warn('Failed to list dir watchers:', error)
    }
  }

  async function init() {
    if (!subscribed) {
      try {
        await listen<DirWatcherSyncEvent>('dir-watcher:event', (event) => onSyncEvent(event.payload))
        subscribed = true
      } catch (error) {
        console.warn('Failed to listen to dir-watcher:event', error)
      }
    }
    await loadPairings()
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

  return { pairings, init, loadPairings, toggleWatcher, stopWatcher }
})
