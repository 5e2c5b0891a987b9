import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { ACK_BATCH, ACK_DELAY_MS } from '../lib/outputAcks'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import { useSshStore, type SessionRecord } from './ssh'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const record = (sessionId: string, protocol: SessionRecord['protocol'] = 'sftp'): SessionRecord => ({
  sessionId,
  host: `${sessionId}.example`,
  port: 22,
  username: 'u',
  protocol,
  status: 'connected',
})
const password = { host: 'h', port: 22, username: 'u', auth: { type: 'Password' as const, value: 'secret' } }
const stored = () => JSON.parse(sessionStorage.getItem('velmoxia_last_connect_configs') ?? 'null')

let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  answer('ssh_disconnect', () => null)
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => warn.mockRestore())

describe('connect', () => {
  it('a failed connect leaves the sessions and the active id exactly as before', async () => {
    answer('ssh_connect', () => {
      throw 'Connection refused'
    })
    const ssh = useSshStore()
    ssh.sessions = [record('a'), record('b')]
    ssh.setActiveSession('b')
    const before = JSON.parse(JSON.stringify(ssh.sessions))
    await expect(ssh.connect(password)).rejects.toThrow('Connection refused')
    expect(ssh.sessions).toEqual(before)
    expect(ssh.activeSessionId).toBe('b')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('b')
    expect(stored()).toBeNull()
  })

  it('an Error without text falls back to its message, else to "Connection failed"', async () => {
    const ssh = useSshStore()
    answer('ssh_connect', () => {
      throw new Error('socket closed')
    })
    await expect(ssh.connect(password)).rejects.toThrow('socket closed')
    answer('ssh_connect', () => {
      throw { code: 7 }
    })
    await expect(ssh.connect(password)).rejects.toThrow('Connection failed')
  })

  it('passes the terminal size and type given instead of the defaults', async () => {
    answer('ssh_connect', () => 'id-1')
    await useSshStore().connect({ ...password, cols: 132, rows: 50, term: 'vt100' })
    expect(calls[0].args).toEqual({ config: { ...password, cols: 132, rows: 50, term: 'vt100' } })
  })

  it('the kept settings read back after a reload hold no secrets', async () => {
    answer('ssh_connect', (args) => ((args.config as { username: string }).username === 'k' ? 'key-id' : 'pw-id'))
    answer('ftp_connect', () => 'ftp-1')
    const ssh = useSshStore()
    await ssh.connect(password)
    await ssh.connect({ host: 'h', port: 22, username: 'k', auth: { type: 'KeyFile', value: { path: '/k', passphrase: 'pp' } } })
    await ssh.connectFtp({ host: 'f', port: 21, username: 'w', password: 'ftppw', secure: false })
    expect(sessionStorage.getItem('velmoxia_last_connect_configs')).not.toMatch(/secret|pp"|ftppw/)

    // A reload: a fresh store reads the stored copies, and a reconnect sends them.
    setActivePinia(createPinia())
    const reloaded = useSshStore()
    reloaded.sessions = [record('pw-id'), record('key-id'), record('ftp-1', 'ftp')]
    calls.length = 0
    await reloaded.reconnect('pw-id')
    await reloaded.reconnect('key-id')
    await reloaded.reconnect('ftp-1')
    const sent = calls.filter((c) => c.cmd !== 'ssh_disconnect').map((c) => c.args)
    expect(sent).toEqual([
      { config: { ...password, auth: { type: 'Password', value: '' }, cols: 80, rows: 24, term: 'xterm-256color' } },
      { config: { host: 'h', port: 22, username: 'k', auth: { type: 'KeyFile', value: { path: '/k' } }, cols: 80, rows: 24, term: 'xterm-256color' } },
      { host: 'f', port: 21, username: 'w', password: null, secure: false },
    ])
  })

  it('unreadable stored settings give an empty map', async () => {
    sessionStorage.setItem('velmoxia_last_connect_configs', '{not json')
    const ssh = useSshStore()
    await expect(ssh.reconnect('x')).rejects.toThrow('No connection config available to reconnect')
  })
})

describe('disconnect', () => {
  it('of the active one of three activates the first remaining', async () => {
    const ssh = useSshStore()
    ssh.sessions = [record('a'), record('b'), record('c')]
    ssh.setActiveSession('b')
    await ssh.disconnect('b')
    expect(ssh.sessions.map((s) => s.sessionId)).toEqual(['a', 'c'])
    expect(ssh.activeSessionId).toBe('a')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('a')
  })

  it('of the first and active one activates the next', async () => {
    const ssh = useSshStore()
    ssh.sessions = [record('a'), record('b'), record('c')]
    ssh.setActiveSession('a')
    await ssh.disconnect('a')
    expect(ssh.activeSessionId).toBe('b')
  })

  it('of the last one clears the active id and its stored key, even when the native side fails', async () => {
    answer('ssh_disconnect', () => {
      throw 'boom'
    })
    const ssh = useSshStore()
    ssh.sessions = [record('a')]
    ssh.setActiveSession('a')
    await ssh.disconnect('a')
    expect(ssh.sessions).toEqual([])
    expect(ssh.activeSessionId).toBeNull()
    expect(localStorage.getItem('velmoxia_active_session_id')).toBeNull()
    expect(warn).toHaveBeenCalledWith('Error during disconnect:', 'boom')
  })

  it('of an FTP session goes through ssh_disconnect and drops its kept settings', async () => {
    answer('ftp_connect', () => 'ftp-1')
    const ssh = useSshStore()
    await ssh.connectFtp({ host: 'f', port: 21, username: 'w', secure: true })
    expect(Object.keys(stored())).toEqual(['ftp-1'])
    await ssh.disconnect('ftp-1')
    expect(calls.at(-1)).toEqual({ cmd: 'ssh_disconnect', args: { sessionId: 'ftp-1' } })
    expect(stored()).toEqual({})
  })
})

describe('restoreSessions', () => {
  const row = (session_id: string, protocol = 'sftp') => ({ session_id, host: 'h', port: 22, username: 'u', protocol })

  it('a stored active id no longer listed gives way to the first listed session', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'gone')
    answer('ssh_list_sessions', () => [row('x'), row('y', 'ftps')])
    const ssh = useSshStore()
    await ssh.restoreSessions()
    expect(ssh.sessions.map((s) => [s.sessionId, s.protocol, s.status])).toEqual([
      ['x', 'sftp', 'connected'],
      ['y', 'ftps', 'connected'],
    ])
    expect(ssh.activeSessionId).toBe('x')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('x')
  })

  it('keeps a stored active id that is still listed; an empty protocol reads as sftp', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'y')
    answer('ssh_list_sessions', () => [row('x'), row('y', '')])
    const ssh = useSshStore()
    await ssh.restoreSessions()
    expect(ssh.activeSessionId).toBe('y')
    expect(ssh.activeSession?.protocol).toBe('sftp')
  })

  // The page starts restoring while the user (or a test) already connects: the list was taken
  // before the new session existed, and answers after its record was made.
  it.each([
    ['while the connect waits', false],
    ['after the connect answered', true],
  ])('a connect begun before the list answers keeps its record and becomes active (list answers %s)', async (_, connectFirst) => {
    localStorage.setItem('velmoxia_active_session_id', 'old')
    let listAnswer: (rows: unknown) => void = () => {}
    let connectAnswer: (id: string) => void = () => {}
    answer('ssh_list_sessions', () => new Promise((resolve) => (listAnswer = resolve)))
    answer('ssh_connect', () => new Promise((resolve) => (connectAnswer = resolve)))
    const ssh = useSshStore()
    const restoring = ssh.restoreSessions()
    const connecting = ssh.connect(password, '/srv')
    await flushPromises()
    if (connectFirst) {
      connectAnswer('new')
      await connecting
      listAnswer([row('old')])
      await restoring
    } else {
      listAnswer([row('old')])
      await restoring
      expect(ssh.sessions.map((s) => [s.sessionId.startsWith('temp-') ? 'temp' : s.sessionId, s.status])).toEqual([
        ['old', 'connected'],
        ['temp', 'connecting'],
      ])
      connectAnswer('new')
      await connecting
    }
    expect(ssh.sessions.map((s) => s.sessionId)).toEqual(['old', 'new'])
    expect(ssh.activeSessionId).toBe('new')
    expect(ssh.activeSession?.defaultRemotePath).toBe('/srv')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('new')
  })

  it('an empty list does not drop a connect in progress', async () => {
    let listAnswer: (rows: unknown) => void = () => {}
    answer('ssh_list_sessions', () => new Promise((resolve) => (listAnswer = resolve)))
    answer('ssh_connect', () => 'new')
    const ssh = useSshStore()
    const restoring = ssh.restoreSessions()
    await ssh.connect(password)
    listAnswer([])
    await restoring
    expect(ssh.sessions.map((s) => s.sessionId)).toEqual(['new'])
    expect(ssh.activeSessionId).toBe('new')
  })
})

describe('reconnect', () => {
  it('connects anew with the kept settings and start folder, closes the old session and shows the new', async () => {
    let next = 0
    answer('ssh_connect', () => `id-${++next}`)
    const ssh = useSshStore()
    await ssh.connect(password, '/srv/www')
    await ssh.connect({ ...password, host: 'other' })
    ssh.setActiveSession('id-2')
    await expect(ssh.reconnect('id-1')).resolves.toBe('id-3')
    expect(ssh.sessions.map((s) => [s.sessionId, s.defaultRemotePath])).toEqual([
      ['id-2', undefined],
      ['id-3', '/srv/www'],
    ])
    expect(ssh.activeSessionId).toBe('id-3')
    expect(calls.filter((c) => c.cmd === 'ssh_disconnect').map((c) => c.args)).toEqual([{ sessionId: 'id-1' }])
    // The in-memory copy still has the password.
    expect(calls.at(-2)!.args).toMatchObject({ config: { auth: { type: 'Password', value: 'secret' } } })
  })

  it('a failing connect leaves the old session as it was', async () => {
    answer('ssh_connect', () => 'id-1')
    const ssh = useSshStore()
    await ssh.connect(password)
    answer('ssh_connect', () => {
      throw 'Host unreachable'
    })
    await expect(ssh.reconnect('id-1')).rejects.toThrow('Host unreachable')
    expect(ssh.sessions.map((s) => s.sessionId)).toEqual(['id-1'])
    expect(ssh.activeSessionId).toBe('id-1')
    expect(calls.map((c) => c.cmd)).not.toContain('ssh_disconnect')
  })

  it('without kept settings', async () => {
    const ssh = useSshStore()
    ssh.sessions = [record('a')]
    await expect(ssh.reconnect('a')).rejects.toThrow('No connection config available to reconnect')
    expect(calls).toEqual([])
  })
})

describe('terminal output', () => {
  // A view whose writes complete when the test says so, as xterm.js's write callbacks do.
  function heldView() {
    const written: string[] = []
    const pending: Array<() => void> = []
    let exits = 0
    return {
      written,
      exits: () => exits,
      finish: () => pending.splice(0).forEach((done) => done()),
      view: {
        write: (text: string, done: () => void) => void (written.push(text), pending.push(done)),
        exited: () => void exits++,
      },
    }
  }
  const acks = () => calls.filter((c) => c.cmd === 'ssh_ack_output').map((c) => c.args)

  beforeEach(() => {
    answer('ssh_ack_output', () => null)
    answer('ssh_get_history', () => '')
  })
  afterEach(() => vi.useRealTimers())

  it('forgives at the start and acknowledges what the view has written, gathered', async () => {
    vi.useFakeTimers()
    const ssh = useSshStore()
    const view = heldView()
    const stop = ssh.followOutput('s1', view.view)
    await flushPromises()
    expect(acks()).toEqual([{ sessionId: 's1', length: 0, reset: true }])
    emit('ssh:stdout:s1', 'abc')
    emit('ssh:stdout:s1', 'é😀')
    expect(view.written).toEqual(['abc', 'é😀'])
    vi.advanceTimersByTime(ACK_DELAY_MS * 2)
    expect(acks()).toHaveLength(1) // nothing is acknowledged before it is on screen
    view.finish()
    vi.advanceTimersByTime(ACK_DELAY_MS)
    expect(acks().slice(1)).toEqual([{ sessionId: 's1', length: 6 }]) // string lengths, as the native side counts
    emit('ssh:stdout:s1', 'x'.repeat(ACK_BATCH))
    view.finish()
    expect(acks().slice(2)).toEqual([{ sessionId: 's1', length: ACK_BATCH }])
    stop()
    expect(listenerCount('ssh:stdout:s1') + listenerCount('ssh:exit:s1')).toBe(0)
  })

  it('output held during the history fetch is acknowledged once the replay is written; the history is not', async () => {
    let release!: (history: string) => void
    answer('ssh_get_history', () => new Promise<string>((resolve) => (release = resolve)))
    const ssh = useSshStore()
    const view = heldView()
    const stop = ssh.followOutput('s1', view.view)
    await flushPromises()
    emit('ssh:stdout:s1', '$ ls\r\n')
    emit('ssh:stdout:s1', 'a\r\n')
    emit('ssh:exit:s1', null)
    release('Welcome\r\n$ ls\r\n')
    await flushPromises()
    expect(view.written).toEqual(['Welcome\r\n$ ls\r\na\r\n'])
    expect(view.exits()).toBe(1)
    view.finish()
    stop() // sends what is owed at once
    expect(acks().slice(1)).toEqual([{ sessionId: 's1', length: 9 }])
  })

  it('after stopping, late write callbacks acknowledge nothing and no output is taken', async () => {
    const ssh = useSshStore()
    const view = heldView()
    const stop = ssh.followOutput('s1', view.view)
    await flushPromises()
    emit('ssh:stdout:s1', 'late')
    stop()
    view.finish()
    emit('ssh:stdout:s1', 'gone')
    await new Promise((resolve) => setTimeout(resolve, ACK_DELAY_MS * 2))
    expect(view.written).toEqual(['late'])
    expect(acks()).toEqual([{ sessionId: 's1', length: 0, reset: true }])
  })
})
