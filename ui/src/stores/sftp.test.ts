// The file view's listing state and cache against the fake bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import { useSftpStore } from './sftp'
import { createListingState } from './sftpListing'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const entry = (name: string, folder = '/data') => ({
  name,
  path: `${folder}/${name}`,
  is_dir: false,
  is_symlink: false,
  symlink_target: null,
  size: 1,
  modified: 0,
  permissions: 0o100644,
  owner: null,
  group: null,
})

// Refs unwrapped, as a store shows them.
const makeState = () => reactive(createListingState())

const listings = () => calls.filter((c) => c.cmd === 'sftp_list_local' || c.cmd === 'sftp_list_remote')

// A command whose answers the test releases one by one.
function held<T>() {
  const waiting: Array<{ args: Record<string, unknown>; resolve: (value: T) => void; reject: (error: unknown) => void }> = []
  return {
    handler: (args: Record<string, unknown>) => new Promise<T>((resolve, reject) => waiting.push({ args, resolve, reject })),
    waiting,
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  answer('sftp_get_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  answer('sftp_get_remote_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
})
afterEach(() => {
  vi.useRealTimers()
  warn.mockRestore()
})

describe('listing cache', () => {
  it.each<[string, string, number]>([
    ['/data/', '\\data', 1],
    ['/data', '/data/', 1],
    ['', '/', 1],
    ['/data', '/Data', 2],
  ])('%j then %j issue %s listing(s)', async (first, second, count) => {
    answer('sftp_list_local', (args) => [args.dirPath === '' ? '/' : String(args.dirPath).replace(/\\/g, '/').replace(/\/$/, ''), []])
    const state = makeState()
    await state.fetchLocalDir(first)
    await state.fetchLocalDir(second)
    expect(listings()).toHaveLength(count)
  })

  it('"~" is stored under "~" and under the home folder; neither lists again within 60 s', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    answer('sftp_list_local', () => ['/home/ana', [entry('a', '/home/ana')]])
    const state = makeState()
    expect(await state.fetchLocalDir('~')).toBe(true)
    expect(state.localPath).toBe('/home/ana')
    vi.setSystemTime(Date.now() + 59_000)
    await state.fetchLocalDir('/home/ana')
    await state.fetchLocalDir('~')
    expect(listings()).toHaveLength(1)
    expect(localStorage.getItem('velmoxia_last_local_path')).toBe('/home/ana')
  })

  it('a stale folder is shown at once with the background flag, then replaced by the answer', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    const list = held<[string, unknown[]]>()
    answer('sftp_list_remote', list.handler)
    const state = makeState()
    state.currentSessionId = 's'
    const first = state.fetchRemoteDir('s', '/var/log')
    list.waiting[0].resolve(['/var/log', [entry('old', '/var/log')]])
    await first
    state.remotePath = '/elsewhere'
    state.remoteFiles = []
    vi.setSystemTime(Date.now() + 61_000)
    const second = state.fetchRemoteDir('s', '/var/log')
    expect(state.remotePath).toBe('/var/log')
    expect(state.remoteFiles.map((e) => e.name)).toEqual(['old'])
    expect(state.isBackgroundRefreshingRemote).toBe(true)
    expect(state.isLoadingRemote).toBe(false)
    list.waiting[1].resolve(['/var/log', [entry('new', '/var/log')]])
    await second
    expect(state.remoteFiles.map((e) => e.name)).toEqual(['new'])
    expect(state.isBackgroundRefreshingRemote).toBe(false)
  })

  it('a failed refresh of a cached folder keeps it on screen without an error', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    let fail = false
    answer('sftp_list_local', () => {
      if (fail) throw 'Permission denied'
      return ['/d', [entry('kept', '/d')]]
    })
    const state = makeState()
    await state.fetchLocalDir('/d')
    fail = true
    vi.setSystemTime(Date.now() + 61_000)
    expect(await state.fetchLocalDir('/d')).toBe(false)
    expect(state.localFiles.map((e) => e.name)).toEqual(['kept'])
    expect(state.localError).toBeNull()
    expect(await state.fetchLocalDir('/other')).toBe(false)
    expect(state.localError).toBe('Permission denied')
  })

  it('a refresh that answers after the user moved on fills the cache but does not take the pane back', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    const list = held<[string, unknown[]]>()
    answer('sftp_list_local', list.handler)
    const state = makeState()
    const a = state.fetchLocalDir('/a')
    list.waiting[0].resolve(['/a', [entry('a1', '/a')]])
    await a
    const b = state.fetchLocalDir('/b')
    list.waiting[1].resolve(['/b', [entry('b1', '/b')]])
    await b
    vi.setSystemTime(Date.now() + 61_000)
    const staleA = state.fetchLocalDir('/a')
    expect(state.localPath).toBe('/a')
    const c = state.fetchLocalDir('/c')
    list.waiting[3].resolve(['/c', []])
    await c
    list.waiting[2].resolve(['/a', [entry('a2', '/a')]])
    await staleA
    expect(state.localPath).toBe('/c')
    await state.fetchLocalDir('/a')
    expect(state.localFiles.map((e) => e.name)).toEqual(['a2'])
    expect(listings()).toHaveLength(4)
  })

  it('of two foreground listings, the one that answers last is shown', async () => {
    const list = held<[string, unknown[]]>()
    answer('sftp_list_local', list.handler)
    const state = makeState()
    const a = state.fetchLocalDir('/a')
    const b = state.fetchLocalDir('/b')
    list.waiting[1].resolve(['/b', []])
    await b
    list.waiting[0].resolve(['/a', []])
    await a
    expect(state.localPath).toBe('/a')
    expect(state.isLoadingLocal).toBe(false)
  })

  it('invalidateRemoteCache with only a session drops its "/a" and "." entries and no other session\'s', async () => {
    answer('sftp_list_remote', (args) => [args.path === '.' ? '/home/s' : args.path, []])
    const state = makeState()
    for (const [id, path] of [['s', '/a'], ['s', '.'], ['t', '/a']]) await state.fetchRemoteDir(id, path)
    expect(listings()).toHaveLength(3)
    state.invalidateRemoteCache('s')
    for (const [id, path] of [['s', '/a'], ['s', '.'], ['s', '/home/s'], ['t', '/a']]) await state.fetchRemoteDir(id, path)
    expect(listings().slice(3).map((c) => `${c.args.sessionId}:${c.args.path}`)).toEqual(['s:/a', 's:.'])
  })

  it('invalidating one key leaves its alias', async () => {
    answer('sftp_list_remote', () => ['/home/s', []])
    const state = makeState()
    await state.fetchRemoteDir('s', '.')
    state.invalidateRemoteCache('s', '/home/s')
    await state.fetchRemoteDir('s', '.')
    expect(listings()).toHaveLength(1)
    await state.fetchRemoteDir('s', '/home/s')
    expect(listings()).toHaveLength(2)
  })
})

describe('sessions', () => {
  it('a failed listing of a session that is not the current one leaves remoteError untouched', async () => {
    answer('sftp_list_remote', () => {
      throw 'Session \'x\' not found'
    })
    const state = makeState()
    state.currentSessionId = 'current'
    state.remoteError = 'earlier'
    await state.fetchRemoteDir('other', '/x')
    expect(state.remoteError).toBe('earlier')
    await state.fetchRemoteDir('current', '/x')
    expect(state.remoteError).toBe("Session 'x' not found")
  })

  it('switching to a session shows what it showed last at once, then refreshes it', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    answer('sftp_list_remote', (args) => [args.path === '.' ? '/home/u' : args.path, [entry('f', '/home/u')]])
    const sftp = useSftpStore()
    await sftp.switchSession('a')
    expect(sftp.remotePath).toBe('/home/u')
    await sftp.switchSession('b', '/srv')
    expect(sftp.remotePath).toBe('/srv')
    void sftp.switchSession('a')
    expect([sftp.currentSessionId, sftp.remotePath, sftp.remoteFiles.length]).toEqual(['a', '/home/u', 1])
    await settle()
    expect(listings()).toHaveLength(2)
    sftp.clearSession('a')
    expect([sftp.currentSessionId, sftp.remotePath, sftp.remoteFiles]).toEqual([null, '.', []])
    await sftp.switchSession('a')
    expect(listings()).toHaveLength(3)
  })

  it('a stored last local path that no longer lists falls back to the home folder without an error', async () => {
    localStorage.setItem('velmoxia_last_local_path', '/gone')
    answer('sftp_list_local', (args) => {
      if (args.dirPath === '/gone') throw "Failed to read directory '/gone': No such file or directory (os error 2)"
      return [args.dirPath, []]
    })
    answer('sftp_get_default_local_path', () => '/home/me')
    const sftp = useSftpStore()
    await sftp.initLocal()
    expect([sftp.localPath, sftp.localError, sftp.isLoadingLocal]).toEqual(['/home/me', null, false])
  })

  it('checkSessionHealth counts an error as a dead session', async () => {
    const sftp = useSftpStore()
    answer('sftp_ping', () => true)
    expect(await sftp.checkSessionHealth('s')).toBe(true)
    answer('sftp_ping', () => {
      throw "Session 's' not found"
    })
    expect(await sftp.checkSessionHealth('s')).toBe(false)
  })
})

describe('background refresh throttle', () => {
  it.each<[number, number]>([
    [1_000, 1],
    [2_000, 2],
  ])('two calls %s ms apart issue %s listing(s)', async (gap, count) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    answer('sftp_list_local', (args) => [args.dirPath, []])
    const state = makeState()
    await state.fetchLocalDir('/d')
    calls.length = 0
    state.triggerBackgroundLocalRefresh()
    await settle()
    vi.setSystemTime(Date.now() + gap)
    state.triggerBackgroundLocalRefresh()
    await settle()
    expect(listings()).toHaveLength(count)
  })

  it('the remote refresh acts only for the current session and keeps its own window', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    answer('sftp_list_remote', (args) => [args.path, []])
    answer('sftp_list_local', (args) => [args.dirPath, []])
    const state = makeState()
    state.currentSessionId = 's'
    await state.fetchRemoteDir('s', '/r')
    await state.fetchLocalDir('/l')
    calls.length = 0
    state.triggerBackgroundRemoteRefresh('other')
    state.triggerBackgroundLocalRefresh()
    vi.setSystemTime(Date.now() + 1_600)
    state.triggerBackgroundRemoteRefresh('s')
    await settle()
    expect(listings().map((c) => c.cmd)).toEqual(['sftp_list_local', 'sftp_list_remote'])
  })
})

describe('store facade', () => {
  it('owns its scan-progress subscription and releases it when disposed', async () => {
    const sftp = useSftpStore()
    await settle()
    expect(listenerCount('sftp:crawl:progress')).toBe(1)
    sftp.activeFolderUpload = { id: 'u', folderName: 'f', totalFiles: 0, totalFolders: 3, completedFiles: 0, isScanning: true, isComplete: false, isStopping: false }
    emit('sftp:crawl:progress', { scan_type: 'upload', files: 12, directories: 2 })
    emit('sftp:crawl:progress', { scan_type: 'download', files: 99, directories: 9 })
    expect([sftp.activeFolderUpload!.totalFiles, sftp.activeFolderUpload!.totalFolders]).toEqual([12, 3])
    expect(sftp.activeFolderDownload).toBeNull()
    sftp.$dispose()
    expect(listenerCount('sftp:crawl:progress')).toBe(0)
  })

  it('a store disposed before the subscription answers still releases it', async () => {
    const sftp = useSftpStore()
    sftp.$dispose()
    await settle()
    expect(listenerCount('sftp:crawl:progress')).toBe(0)
  })

  it('raises a notice and flips the lockstep flag', () => {
    const sftp = useSftpStore()
    sftp.triggerTransferToast('Uploaded a.txt')
    expect(sftp.transferToast).toEqual({ message: 'Uploaded a.txt', isError: false, timestamp: expect.any(Number) })
    sftp.toggleSynchronizedBrowsing()
    expect(sftp.isSynchronizedBrowsing).toBe(true)
  })
})
