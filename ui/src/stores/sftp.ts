// The file browser's store, as far as the application shell and the Settings dialog use it: which
// session the remote pane shows, its folder and listing, and the transfer queue's settings. The
// browser itself grows it later.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { invoke, listen } from '../bridge'
import { readStored, readStoredFlagDefaultOff, writeStored } from '../lib/storage'

export interface SftpFileEntry {
  name: string
  path: string
  is_dir: boolean
  is_symlink: boolean
  symlink_target: string | null
  size: number
  modified: number
  permissions: number
  owner: string | null
  group: string | null
}

export type ConflictPolicy = 'ask' | 'overwrite' | 'skip'

export const MAX_TRANSFERS_KEY = 'velmoxia_max_transfers'
export const AUTO_REMOVE_KEY = 'velmoxia_auto_remove_successful'
export const lastRemotePathKey = (sessionId: string) => `velmoxia_last_remote_path_${sessionId}`

function readMaxTransfers(): number {
  const value = Number(readStored(MAX_TRANSFERS_KEY) ?? '')
  return value ? value : 3
}

export const useSftpStore = defineStore('sftp', () => {
  const currentSessionId = ref<string | null>(null)
  const remotePath = ref('.')
  const remoteFiles = ref<SftpFileEntry[]>([])
  const remoteError = ref<string | null>(null)
  const selectedRemotePath = ref<string | null>(null)
  const isLoadingRemote = ref(false)
  const crawlProgress = ref<unknown>(null)
  // What each session showed last, so that coming back to it shows it at once.
  const sessionRemotePaths = new Map<string, string>()
  const sessionRemoteFiles = new Map<string, SftpFileEntry[]>()

  const maxSimultaneousTransfers = ref(readMaxTransfers())
  const autoRemoveSuccessful = ref(readStoredFlagDefaultOff(AUTO_REMOVE_KEY))
  const conflictPolicy = ref<ConflictPolicy>('ask')
  watch(maxSimultaneousTransfers, (value) => writeStored(MAX_TRANSFERS_KEY, String(value)))
  watch(autoRemoveSuccessful, (value) => writeStored(AUTO_REMOVE_KEY, value ? 'true' : 'false'))

  listen('sftp:crawl:progress', (event) => {
    crawlProgress.value = event.payload
  }).catch((error) => console.warn('Failed to listen to sftp:crawl:progress:', error))

  function clearPane() {
    currentSessionId.value = null
    remoteFiles.value = []
    remotePath.value = '.'
    selectedRemotePath.value = null
    remoteError.value = null
  }

  async function listRemote(sessionId: string, path: string) {
    if (currentSessionId.value === sessionId) isLoadingRemote.value = true
    try {
      const [canonical, entries] = await invoke<[string, SftpFileEntry[]]>('sftp_list_remote', { sessionId, path })
      writeStored(lastRemotePathKey(sessionId), canonical)
      sessionRemotePaths.set(sessionId, canonical)
      sessionRemoteFiles.set(sessionId, entries)
      if (currentSessionId.value === sessionId) {
        remotePath.value = canonical
        remoteFiles.value = entries
        remoteError.value = null
      }
    } catch (error) {
      console.warn('Failed to list remote directory:', error)
      if (currentSessionId.value === sessionId) remoteError.value = String(error)
    } finally {
      if (currentSessionId.value === sessionId) isLoadingRemote.value = false
    }
  }

  async function switchSession(sessionId: string | null | undefined, path?: string) {
    if (!sessionId) {
      clearPane()
      return
    }
    currentSessionId.value = sessionId
    remoteError.value = null
    selectedRemotePath.value = null
    const rememberedPath = sessionRemotePaths.get(sessionId)
    const rememberedFiles = sessionRemoteFiles.get(sessionId)
    if (!path && rememberedPath !== undefined && rememberedFiles !== undefined) {
      remotePath.value = rememberedPath
      remoteFiles.value = rememberedFiles
      void listRemote(sessionId, rememberedPath)
      return
    }
    const target = path || readStored(lastRemotePathKey(sessionId)) || '.'
    remotePath.value = target
    remoteFiles.value = []
    await listRemote(sessionId, target)
  }

  function clearSession(sessionId: string) {
    sessionRemotePaths.delete(sessionId)
    sessionRemoteFiles.delete(sessionId)
    if (currentSessionId.value === sessionId) clearPane()
  }

  return {
    currentSessionId,
    remotePath,
    remoteFiles,
    remoteError,
    selectedRemotePath,
    isLoadingRemote,
    crawlProgress,
    maxSimultaneousTransfers,
    autoRemoveSuccessful,
    conflictPolicy,
    switchSession,
    clearSession,
  }
})
