// Open sessions (SSH and FTP) in tab order, the one that is shown, and for each the settings needed
// to connect it again. A connect shows a "temp-<ms>" placeholder record at once and turns it into
// the real session in place when the native side answers.
//
// Also everything a terminal view needs of its session (the view itself never calls the native
// side): following the shell's output, sending keys and window sizes, and the host-key questions.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '../bridge'
import { isSshSettings, withoutSecrets, type ConnectSettings, type FtpConnectSettings, type SshConnectSettings } from '../lib/connectSettings'
import { createAckBatcher } from '../lib/outputAcks'
import { readStored, removeStored, writeStored } from '../lib/storage'
import { replayText } from '../lib/terminalReplay'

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

// Where a terminal view takes a session's output. `written` is called once the text is on screen
// (xterm.js's write callback): the native side holds the shell back while too much is not.
export interface OutputView {
  write(text: string, written: () => void): void
  exited(): void
}

export interface HostKeyPrompt {
  request_id: string
  host: string
  port: number
  algorithm: string
  fingerprint: string
  status: 'unknown' | 'changed'
  old_fingerprint: string | null
}

export const HOST_KEY_PROMPT_EVENT = 'ssh:host_key_prompt'
export const CONNECT_LOG_EVENT = 'ssh:connect_log'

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

  // The page asks for the native side's sessions once it starts (after a reload they are still
  // open). A connect may begin while that answer is on its way: its record, and the active id it
  // sets, are newer than the list and stay.
  async function restoreSessions() {
    const before = new Set(sessions.value)
    let list: SessionInfo[]
    try {
      list = (await invoke<SessionInfo[]>('ssh_list_sessions')) ?? []
    } catch (error) {
      console.warn('Failed to restore active sessions from backend:', error)
      return
    }
    const listed: SessionRecord[] = list.map((info) => ({
      sessionId: info.session_id,
      host: info.host,
      port: info.port,
      username: info.username,
      protocol: info.protocol || 'sftp',
      status: 'connected',
    }))
    const since = sessions.value.filter((s) => !before.has(s))
    const newer = new Set(since.map((s) => s.sessionId))
    sessions.value = [...listed.filter((s) => !newer.has(s.sessionId)), ...since]
    const active = activeSessionId.value
    if (active && since.some((s) => s.sessionId === active)) return
    if (listed.length === 0) {
      if (since.length === 0) clearActiveSession()
      return
    }
    const stored = readStored(ACTIVE_SESSION_KEY)
    if (stored && listed.some((s) => s.sessionId === stored)) activeSessionId.value = stored
    else setActiveSession(listed[0].sessionId)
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

  // Keys reach each shell in the order they were typed: every write waits for the one before.
  const writeChains = new Map<string, Promise<void>>()

  function writeStdin(sessionId: string, data: string): Promise<void> {
    const next = (writeChains.get(sessionId) ?? Promise.resolve())
      .then(() => invoke('ssh_write_stdin', { sessionId, data }))
      .then(
        () => {},
        (error) => console.warn('Failed to write STDIN to SSH session:', error),
      )
    writeChains.set(sessionId, next)
    void next.then(() => {
      if (writeChains.get(sessionId) === next) writeChains.delete(sessionId)
    })
    return next
  }

  function resizePty(sessionId: string, cols: number, rows: number): Promise<void> {
    return invoke('ssh_resize_pty', { sessionId, cols, rows }).then(
      () => {},
      (error) => console.warn('Failed to resize PTY:', error),
    )
  }

  // Follows a session's shell output for a view: the replayed history first, then every live chunk,
  // each shown once, and the session's end after the output before it. The output event is
  // subscribed before the history is fetched, so nothing falls between the two; chunks that arrive
  // meanwhile are held back and joined with the history (lib/terminalReplay). The subscriptions
  // belong to the returned function, which ends them (also while following is still starting).
  // Starting also forgives the native side whatever an earlier page was sent and never wrote.
  function followOutput(sessionId: string, view: OutputView): () => void {
    let stopped = false
    let held: string[] | null = []
    let exitHeld = false
    const unlisteners: UnlistenFn[] = []
    const acks = createAckBatcher((length) => {
      invoke('ssh_ack_output', { sessionId, length }).catch(() => {})
    })

    function show(text: string, units: number) {
      if (!text) {
        acks.written(units)
        return
      }
      view.write(text, () => {
        if (!stopped) acks.written(units)
      })
    }

    function exited() {
      if (held) exitHeld = true
      else view.exited()
    }

    async function subscribe(event: string, callback: (payload: unknown) => void) {
      try {
        const unlisten = await listen(event, (e) => {
          if (!stopped) callback(e.payload)
        })
        if (stopped) unlisten()
        else unlisteners.push(unlisten)
      } catch (error) {
        console.warn(`Failed to listen to ${event}:`, error)
      }
    }

    async function start() {
      await Promise.all([
        subscribe(`ssh:stdout:${sessionId}`, (payload) => {
          const text = typeof payload === 'string' ? payload : String(payload ?? '')
          if (held) held.push(text)
          else show(text, text.length)
        }),
        subscribe(`ssh:exit:${sessionId}`, exited),
      ])
      if (stopped) return
      invoke('ssh_ack_output', { sessionId, length: 0, reset: true }).catch(() => {})
      let history = ''
      try {
        history = (await invoke<string>('ssh_get_history', { sessionId })) ?? ''
      } catch (error) {
        console.warn('Failed to load session history:', error)
      }
      if (stopped) return
      const chunks = held ?? []
      held = null
      show(replayText(history, chunks), chunks.reduce((sum, chunk) => sum + chunk.length, 0))
      if (exitHeld) view.exited()
    }

    void start()
    return () => {
      if (stopped) return
      stopped = true
      for (const unlisten of unlisteners.splice(0)) unlisten()
      acks.flush()
    }
  }

  // Host-key questions waiting for an answer, oldest first (the dialog shows the first).
  const hostKeyPrompts = ref<HostKeyPrompt[]>([])

  // Collects the questions as they come; the returned function stops (also while starting).
  function followHostKeyPrompts(): () => void {
    let stopped = false
    let unlisten: UnlistenFn | null = null
    listen<HostKeyPrompt>(HOST_KEY_PROMPT_EVENT, (e) => {
      if (!stopped) hostKeyPrompts.value.push(e.payload)
    }).then(
      (stop) => {
        if (stopped) stop()
        else unlisten = stop
      },
      (error) => console.warn(`Failed to listen to ${HOST_KEY_PROMPT_EVENT}`, error),
    )
    return () => {
      stopped = true
      unlisten?.()
      unlisten = null
    }
  }

  // Follows the lines the native side logs while a connection is made ("ssh:connect_log") until the
  // returned function is called (also while following is still starting).
  function followConnectLog(callback: (line: string) => void): () => void {
    let stopped = false
    let unlisten: UnlistenFn | null = null
    listen<unknown>(CONNECT_LOG_EVENT, (e) => {
      if (!stopped) callback(String(e.payload ?? ''))
    }).then(
      (stop) => {
        if (stopped) stop()
        else unlisten = stop
      },
      (error) => console.warn(`Failed to listen to ${CONNECT_LOG_EVENT}`, error),
    )
    return () => {
      stopped = true
      unlisten?.()
      unlisten = null
    }
  }

  // Answers the first waiting question.
  async function answerHostKey(accept: boolean) {
    const prompt = hostKeyPrompts.value.shift()
    if (!prompt) return
    try {
      await invoke('ssh_host_key_respond', { requestId: prompt.request_id, accept })
    } catch (error) {
      console.warn('Failed to deliver host key decision:', error)
    }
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
    writeStdin,
    resizePty,
    followOutput,
    hostKeyPrompts,
    followHostKeyPrompts,
    followConnectLog,
    answerHostKey,
  }
})
