// Open sessions (SSH and FTP) in tab order, the one that is shown, and for each the settings needed
// to connect it again. A connect shows a "temp-<ms>" placeholder record at once and turns it into
// the real session in place when the native side answers.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../bridge'
import { isSshSettings, withoutSecrets, type ConnectSettings, type FtpConnectSettings, type SshConnectSettings } from '../lib/connectSettings'
import { readStored, removeStored, writeStored } from '../lib/storage'

export type SessionProtocol = 'sftp' | 'ftp' | 'ftps'

export interface SessionRecord {
  sessionId: string
  host: string
  port: number
  username: string
  protocol?: SessionProtocol
  status: 'connecting' | 'connected'
  defaultRemotePath?: string
}

export type { ConnectSettings, FtpConnectSettings, SshAuthMethod, SshConnectSettings } from '../lib/connectSettings'

interface SessionInfo {
  session_id: string
  host: string
  port: number
  username: string
  protocol?: SessionProtocol
}

export const ACTIVE_SESSION_KEY = 'velmoxia_active_session_id'
export const CONNECT_CONFIGS_KEY = 'velmoxia_last_connect_configs'

export const isFtpSession = (session: Pick<SessionRecord, 'protocol'> | null | undefined) =>
  session?.protocol === 'ftp' || session?.protocol === 'ftps'

// Session id -> the settings its connect was given, secrets included (in memory only).
type KeptSettings = Record<string, ConnectSettings>

function readKeptSettings(): KeptSettings {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(CONNECT_CONFIGS_KEY) ?? '{}')
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as KeptSettings) : {}
  } catch {
    return {}
  }
}

const failureText = (error: unknown, fallback: string) =>
  typeof error === 'string' && error ? error : error instanceof Error && error.message ? error.message : fallback

export const useSshStore = defineStore('ssh', () => {
  const sessions = ref<SessionRecord[]>([])
  const activeSessionId = ref<string | null>(null)
  const activeSession = computed(() => sessions.value.find((s) => s.sessionId === activeSessionId.value))
  const keptSettings: KeptSettings = readKeptSettings()

  function saveKeptSettings() {
    try {
      const stripped = Object.fromEntries(Object.entries(keptSettings).map(([id, s]) => [id, withoutSecrets(s)]))
      sessionStorage.setItem(CONNECT_CONFIGS_KEY, JSON.stringify(stripped))
    } catch {
      // The settings stay in memory.
    }
  }

  function setActiveSession(id: string) {
    activeSessionId.value = id
    writeStored(ACTIVE_SESSION_KEY, id)
  }

  function clearActiveSession() {
    activeSessionId.value = null
    removeStored(ACTIVE_SESSION_KEY)
  }

  async function restoreSessions() {
    let list: SessionInfo[]
    try {
      list = (await invoke<SessionInfo[]>('ssh_list_sessions')) ?? []
    } catch (error) {
      console.warn('Failed to restore active sessions from backend:', error)
      return
    }
    if (list.length === 0) {
      sessions.value = []
      clearActiveSession()
      return
    }
    sessions.value = list.map((info) => ({
      sessionId: info.session_id,
      host: info.host,
      port: info.port,
      username: info.username,
      protocol: info.protocol || 'sftp',
      status: 'connected',
    }))
    const stored = readStored(ACTIVE_SESSION_KEY)
    if (stored && sessions.value.some((s) => s.sessionId === stored)) activeSessionId.value = stored
    else setActiveSession(sessions.value[0].sessionId)
  }

  async function disconnect(sessionId: string) {
    try {
      await invoke('ssh_disconnect', { sessionId })
    } catch (error) {
      console.warn('Error during disconnect:', error)
    }
    delete keptSettings[sessionId]
    saveKeptSettings()
    sessions.value = sessions.value.filter((s) => s.sessionId !== sessionId)
    if (activeSessionId.value === sessionId) {
      const first = sessions.value[0]
      if (first) setActiveSession(first.sessionId)
      else clearActiveSession()
    }
  }

  async function openSession(
    placeholder: SessionRecord,
    command: string,
    args: Record<string, unknown>,
    settings: ConnectSettings,
    fallback: string,
  ): Promise<string> {
    sessions.value = [...sessions.value, placeholder]
    let id: string
    try {
      id = await invoke<string>(command, args)
    } catch (error) {
      sessions.value = sessions.value.filter((s) => s.sessionId !== placeholder.sessionId)
      throw new Error(failureText(error, fallback))
    }
    sessions.value = sessions.value.map((s) =>
      s.sessionId === placeholder.sessionId ? { ...s, sessionId: id, status: 'connected' } : s,
    )
    keptSettings[id] = settings
    saveKeptSettings()
    setActiveSession(id)
    return id
  }

  function connect(settings: SshConnectSettings, defaultRemotePath?: string): Promise<string> {
    const placeholder: SessionRecord = {
      sessionId: `temp-${Date.now()}`,
      host: settings.host,
      port: settings.port,
      username: settings.username,
      protocol: 'sftp',
      status: 'connecting',
      defaultRemotePath,
    }
    const config = {
      host: settings.host,
      port: settings.port,
      username: settings.username,
      auth: settings.auth,
      cols: settings.cols ?? 80,
      rows: settings.rows ?? 24,
      term: settings.term ?? 'xterm-256color',
    }
    return openSession(placeholder, 'ssh_connect', { config }, settings, 'Connection failed')
  }

  function connectFtp(settings: FtpConnectSettings, defaultRemotePath?: string): Promise<string> {
    const placeholder: SessionRecord = {
      sessionId: `temp-${Date.now()}`,
      host: settings.host,
      port: settings.port,
      username: settings.username,
      protocol: settings.secure ? 'ftps' : 'ftp',
      status: 'connecting',
      defaultRemotePath,
    }
    const args = {
      host: settings.host,
      port: settings.port,
      username: settings.username,
      password: settings.password || null,
      secure: settings.secure,
    }
    return openSession(placeholder, 'ftp_connect', args, settings, 'FTP Connection failed')
  }

  // Opens a fresh session with the settings kept for `sessionId`, closes the old one, shows the new.
  async function reconnect(sessionId: string): Promise<string> {
    const settings = keptSettings[sessionId]
    if (!settings) throw new Error('No connection config available to reconnect')
    const startFolder = sessions.value.find((s) => s.sessionId === sessionId)?.defaultRemotePath
    const id = isSshSettings(settings) ? await connect(settings, startFolder) : await connectFtp(settings, startFolder)
    await disconnect(sessionId)
    setActiveSession(id)
    return id
  }

  return {
    sessions,
    activeSessionId,
    activeSession,
    setActiveSession,
    restoreSessions,
    disconnect,
    connect,
    connectFtp,
    reconnect,
  }
})
