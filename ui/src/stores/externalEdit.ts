// Remote files open in a local editor: the page's copies of the running edits, kept current from
// "external-edit:status", and the operations that start, stop and re-upload them.
import { defineStore } from 'pinia'
import { onScopeDispose, ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '../bridge'

export interface ExternalEditInfo {
  id: string
  session_id: string
  remote_path: string
  local_path: string
  filename: string
  last_synced_at: number
  status: string
  error: string | null
}

export interface SyncNotification {
  filename: string
  remotePath: string
  time: string
}

export const SYNC_NOTICE_MS = 4000

const twoDigits = (n: number) => String(n).padStart(2, '0')

export function timeOfDay(date: Date): string {
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

export const useExternalEditStore = defineStore('externalEdit', () => {
  const activeEdits = ref<ExternalEditInfo[]>([])
  const isOpening = ref<string | null>(null)
  const lastSyncNotification = ref<SyncNotification | null>(null)
  let unlisten: UnlistenFn | null = null
  let subscribing: Promise<void> | null = null

  function upsert(edit: ExternalEditInfo) {
    const at = activeEdits.value.findIndex((e) => e.id === edit.id)
    if (at < 0) activeEdits.value = [...activeEdits.value, edit]
    else activeEdits.value = activeEdits.value.map((e, i) => (i === at ? { ...e, ...edit } : e))
  }

  function onStatus(payload: ExternalEditInfo) {
    upsert(payload)
    if (payload.status !== 'synced') return
    const notice = { filename: payload.filename, remotePath: payload.remote_path, time: timeOfDay(new Date()) }
    lastSyncNotification.value = notice
    setTimeout(() => {
      if (lastSyncNotification.value?.remotePath === notice.remotePath) lastSyncNotification.value = null
    }, SYNC_NOTICE_MS)
  }

  async function loadActiveEdits(sessionId?: string) {
    try {
      activeEdits.value = await invoke<ExternalEditInfo[]>('sftp_list_active_external_edits', { sessionId: sessionId ?? null })
    } catch (error) {
      console.warn('Failed to load active external edits:', error)
    }
  }

  // One subscription per page, also when two callers start at once; a failed one is tried again.
  function subscribe(): Promise<void> {
    if (!subscribing) {
      subscribing = listen<ExternalEditInfo>('external-edit:status', (event) => onStatus(event.payload)).then(
        (stop) => {
          unlisten = stop
        },
        (error) => {
          console.warn('Failed to listen to external-edit:status', error)
          subscribing = null
        },
      )
    }
    return subscribing
  }

  async function init() {
    await subscribe()
    await loadActiveEdits()
  }

  async function startEdit(sessionId: string, remotePath: string, preferredEditor?: string | null): Promise<ExternalEditInfo> {
    isOpening.value = remotePath
    try {
      const edit = await invoke<ExternalEditInfo>('sftp_start_external_edit', {
        sessionId,
        remotePath,
        preferredEditor: preferredEditor ? preferredEditor : null,
      })
      upsert(edit)
      return edit
    } finally {
      isOpening.value = null
    }
  }

  async function stopEdit(editId: string) {
    try {
      await invoke('sftp_stop_external_edit', { editId })
      activeEdits.value = activeEdits.value.filter((e) => e.id !== editId)
    } catch (error) {
      console.warn('Failed to stop external edit:', error)
    }
  }

  function setStatus(editId: string, status: string, error: string | null) {
    activeEdits.value = activeEdits.value.map((e) => (e.id === editId ? { ...e, status, error } : e))
  }

  async function retryUpload(editId: string) {
    const before = activeEdits.value.find((e) => e.id === editId)
    setStatus(editId, 'syncing', before?.error ?? null)
    try {
      await invoke('sftp_retry_external_edit_upload', { editId })
    } catch (error) {
      console.warn('Failed to retry external edit upload:', error)
      setStatus(editId, 'error', errorText(error))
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

  return { dispose, activeEdits, isOpening, lastSyncNotification, init, loadActiveEdits, startEdit, stopEdit, retryUpload }
})
