// The session, browser and pairing stores as far as the shell and Settings rely on them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { answer, calls, emit, resetBridge } from '../testing/fakeBridge'
import { useDirWatcherStore } from './dirWatcher'
import { useSftpStore } from './sftp'
import { useSshStore } from './ssh'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => warn.mockRestore())

describe('ssh', () => {
  const settings = { host: 'h', port: 22, username: 'u', auth: { type: 'Password' as const, value: 'secret' } }

  it('connect shows a placeholder, then the session, and keeps its settings without the password', async () => {
    let release!: (id: string) => void
    answer('ssh_connect', () => new Promise<string>((resolve) => (release = resolve)))
    const ssh = useSshStore()
    const connecting = ssh.connect(settings, '/srv')
    expect(ssh.sessions).toEqual([expect.objectContaining({ status: 'connecting', protocol: 'sftp', defaultRemotePath: '/srv' })])
    expect(ssh.sessions[0].sessionId).toMatch(/^temp-\d+$/)
    expect(calls[0].args).toEqual({ config: { ...settings, cols: 80, rows: 24, term: 'xterm-256color' } })
    release('id-1')
    await expect(connecting).resolves.toBe('id-1')
    expect(ssh.sessions).toEqual([expect.objectContaining({ sessionId: 'id-1', status: 'connected', defaultRemotePath: '/srv' })])
    expect(ssh.activeSessionId).toBe('id-1')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('id-1')
    expect(sessionStorage.getItem('velmoxia_last_connect_configs')).not.toContain('secret')
  })

  it.each<[string, () => unknown, string]>([
    ['the native text', () => { throw 'Authentication failed: invalid password' }, 'Authentication failed: invalid password'],
    ['the default text', () => { throw '' }, 'Connection failed'],
  ])('a failed connect removes the placeholder and fails with %s', async (_name, reply, message) => {
    answer('ssh_connect', reply)
    const ssh = useSshStore()
    await expect(ssh.connect(settings)).rejects.toThrow(message)
    expect(ssh.sessions).toEqual([])
  })

  it('connectFtp sends the FTP arguments and names the protocol', async () => {
    answer('ftp_connect', () => {
      throw ''
    })
    const ssh = useSshStore()
    await expect(ssh.connectFtp({ host: 'h', port: 21, username: 'u', password: '', secure: true })).rejects.toThrow('FTP Connection failed')
    expect(calls[0]).toEqual({ cmd: 'ftp_connect', args: { host: 'h', port: 21, username: 'u', password: null, secure: true } })
  })

  it('restoreSessions keeps the state when the native side fails', async () => {
    const ssh = useSshStore()
    ssh.sessions = [{ sessionId: 'x', host: 'h', port: 22, username: 'u', status: 'connected' }]
    await ssh.restoreSessions()
    expect(warn).toHaveBeenCalledWith('Failed to restore active sessions from backend:', 'Command ssh_list_sessions is not yet available in this build')
    expect(ssh.sessions).toHaveLength(1)
  })
})

describe('sftp', () => {
  it('lists the given folder, else the last stored one, and remembers it per session', async () => {
    answer('sftp_list_remote', (args) => [`${args.path}/`.replace('//', '/'), []])
    localStorage.setItem('velmoxia_last_remote_path_b', '/home/b')
    const sftp = useSftpStore()
    await sftp.switchSession('a', '/srv')
    expect(sftp.remotePath).toBe('/srv/')
    expect(localStorage.getItem('velmoxia_last_remote_path_a')).toBe('/srv/')
    await sftp.switchSession('b')
    expect(calls.filter((c) => c.cmd === 'sftp_list_remote').at(-1)!.args).toEqual({ sessionId: 'b', path: '/home/b' })
    await sftp.switchSession('a')
    expect(sftp.remotePath).toBe('/srv/')
    sftp.clearSession('a')
    expect([sftp.currentSessionId, sftp.remotePath]).toEqual([null, '.'])
  })

  it('shows a listing failure in the pane rather than raising it', async () => {
    const sftp = useSftpStore()
    await expect(sftp.switchSession('a')).resolves.toBeUndefined()
    expect(sftp.remoteError).toBe('Command sftp_list_remote is not yet available in this build')
    expect(sftp.remotePath).toBe('.')
  })

  it.each<[string | null, number]>([
    [null, 3],
    ['0', 3],
    ['', 3],
    ['x', 3],
    ['5', 5],
  ])('reads a stored queue width %j as %s and saves changes', async (stored, expected) => {
    if (stored !== null) localStorage.setItem('velmoxia_max_transfers', stored)
    const sftp = useSftpStore()
    expect(sftp.maxSimultaneousTransfers).toBe(expected)
    expect(sftp.conflictPolicy).toBe('ask')
    sftp.maxSimultaneousTransfers = 7
    sftp.autoRemoveSuccessful = true
    await nextTick()
    expect([localStorage.getItem('velmoxia_max_transfers'), localStorage.getItem('velmoxia_auto_remove_successful')]).toEqual(['7', 'true'])
  })
})

describe('dirWatcher', () => {
  const pairing = { id: 'watch-1', session_id: 's', local_dir: '/l', remote_dir: '/r', enabled: true, status: 'watching', files_uploaded: 2 }

  it('follows the sync events of its pairings', async () => {
    answer('sftp_list_dir_watchers', () => [pairing])
    const store = useDirWatcherStore()
    await store.init()
    emit('dir-watcher:event', { watcher_id: 'watch-1', filename: 'a.txt', status: 'uploaded', error: null, timestamp: 9 })
    expect(store.pairings[0]).toMatchObject({ files_uploaded: 3, last_synced_file: 'a.txt', last_sync_time: 9, status: 'watching' })
    emit('dir-watcher:event', { watcher_id: 'watch-1', filename: 'a.txt', status: 'error', error: null, timestamp: 10 })
    expect(store.pairings[0]).toMatchObject({ status: 'error', error: 'Upload failed' })
  })

  it('keeps the list when toggling or stopping fails', async () => {
    const store = useDirWatcherStore()
    store.pairings = [pairing]
    expect(await store.toggleWatcher('watch-1', false)).toBeNull()
    await store.stopWatcher('watch-1')
    expect(store.pairings).toEqual([pairing])
    expect(warn).toHaveBeenCalledWith('Failed to toggle dir watcher:', expect.any(String))
    expect(warn).toHaveBeenCalledWith('Failed to stop dir watcher:', expect.any(String))
    answer('sftp_toggle_dir_watcher', (args) => ({ ...pairing, enabled: args.enabled, status: 'paused' }))
    expect(await store.toggleWatcher('watch-1', false)).toMatchObject({ status: 'paused' })
    expect(store.pairings[0].status).toBe('paused')
  })
})
