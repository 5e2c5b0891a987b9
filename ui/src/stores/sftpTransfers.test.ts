// The transfer engine, queue and conflict prompts against a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, emit } from '../testing/fakeBridge'
import { resetBridge } from '../testing/fakeBridge'
import { createTransferIdMaker, serverLabel, destinationOutside } from '../lib/transferRows'
import { useSftpStore } from './sftp'
import { useSshStore } from './ssh'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const settle = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

const local = (name: string, folder = '/home/u', isDir = false) => ({
  name,
  path: `${folder}/${name}`,
  is_dir: isDir,
  is_symlink: false,
  symlink_target: null,
  size: 10,
  modified: 0,
})

// A native transfer command whose runs the test finishes one by one.
function heldTransfers() {
  const running: Array<{ args: Record<string, unknown>; finish: (error?: string) => void }> = []
  let inFlight = 0
  let maxInFlight = 0
  const handler = (args: Record<string, unknown>) =>
    new Promise<null>((resolve, reject) => {
      inFlight++
      maxInFlight = Math.max(maxInFlight, inFlight)
      running.push({
        args,
        finish: (error) => {
          inFlight--
          if (error) reject(error)
          else resolve(null)
        },
      })
    })
  return { handler, running, max: () => maxInFlight }
}

const uploadScan = (n: number, base = '/srv/site') => ({
  files: Array.from({ length: n }, (_, i) => ({
    local_path: `/home/u/site/f${i}.txt`,
    remote_path: `${base}/f${i}.txt`,
    file_name: `f${i}.txt`,
    size: 10,
  })),
  directories: [{ local_path: '/home/u/site', remote_path: base, dir_name: 'site' }],
  ignored: [],
})

const commandCount = (cmd: string) => calls.filter((c) => c.cmd === cmd).length

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  answer('sftp_reset_cancel_transfers', () => null)
  answer('sftp_cancel_all_transfers', () => null)
  answer('sftp_cancel_transfer', () => null)
  answer('sftp_batch_create_remote_dirs', () => null)
  answer('sftp_list_remote', (args) => [args.path, []])
  answer('sftp_get_remote_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  answer('sftp_check_conflict', () => ({ exists: false, size: 0, modified: 0 }))
})
afterEach(() => {
  vi.useRealTimers()
  warn.mockRestore()
})

describe('ids and labels', () => {
  it('makes distinct ids within one millisecond', () => {
    const make = createTransferIdMaker(() => 1_700_000_000_000)
    const ids = Array.from({ length: 200 }, () => make('dl'))
    expect(new Set(ids).size).toBe(200)
    expect(ids[0]).toMatch(/^dl-1700000000000-[0-9a-z]{0,5}-0$/)
    expect(ids[199].endsWith('-199')).toBe(true)
  })

  it.each<[string, Record<string, unknown> | null, string]>([
    ['port 22 adds no port', { host: 'h', port: 22, username: 'u' }, 'sftp://u@h'],
    ['port 21 adds no port', { host: 'h', port: 21, username: 'u', protocol: 'ftp' }, 'ftp://u@h'],
    ['another port is shown', { host: 'h', port: 2222, username: 'u' }, 'sftp://u@h:2222'],
    ['ftps keeps its protocol', { host: 'h', port: 990, username: 'u', protocol: 'ftps' }, 'ftps://u@h:990'],
    ['unknown session', null, 'sftp://remote'],
  ])('%s', (_, session, label) => {
    const sessions = session ? [{ sessionId: 's1', ...session } as never] : []
    expect(serverLabel(sessions, 's1')).toBe(label)
    expect(serverLabel(sessions, null)).toBe('sftp://remote')
  })

  it.each<[string, string, string | null]>([
    ['/dl', '/dl/site/a/b.txt', null],
    ['/dl/', '/dl/site/b.txt', null],
    ['/', '/site/b.txt', null],
    ['', 'site/b.txt', null],
    ['/dl', '/dl/site/../../etc/passwd', 'refused'],
    ['/dl', '/dl/..', 'refused'],
    ['/dl', '/dlx/b.txt', 'refused'],
    ['/dl', '/dl/a\0b', 'refused'],
    ['/dl', '/dl/site/..\\evil', null],
  ])('destination under %j: %j', (folder, destination, outcome) => {
    const problem = destinationOutside(folder, destination)
    expect(problem === null ? null : 'refused').toBe(outcome)
  })
})

describe('worker limits', () => {
  it.each<[string | null, number]>([
    [null, 3],
    ['0', 3],
    ['abc', 3],
    ['25', 10],
    ['2', 2],
  ])('a stored limit of %j runs at most %i uploads at once', async (stored, limit) => {
    if (stored !== null) localStorage.setItem('velmoxia_max_transfers', stored)
    const uploads = heldTransfers()
    answer('sftp_upload', uploads.handler)
    answer('sftp_crawl_local_paths', () => uploadScan(30))
    const store = useSftpStore()
    if (stored === 'abc' || stored === '0' || stored === null) expect(store.maxSimultaneousTransfers).toBe(3)
    const done = store.startBatchUpload('s1', [local('site', '/home/u', true)], '/srv')
    for (let finished = 0; finished < 30; ) {
      await settle()
      const open = uploads.running.splice(0)
      expect(open.length).toBeLessThanOrEqual(limit)
      if (open.length === 0) break
      for (const run of open) run.finish()
      finished += open.length
    }
    await done
    expect(uploads.max()).toBe(limit)
    expect(commandCount('sftp_upload')).toBe(30)
    expect(store.completedTransfers).toHaveLength(30)
    expect(store.activeTransfers).toHaveLength(0)
  })
})

describe('conflict prompts', () => {
  it('"Skip All" answers every file of the batch that waits for a prompt', async () => {
    answer('sftp_check_conflict', (args) => ({ exists: true, size: 5, modified: 1, path: args.path }))
    answer('sftp_upload', () => null)
    const store = useSftpStore()
    const done = store.startBatchUpload('s1', [local('a'), local('b'), local('c')], '/srv')
    await settle()
    expect(store.activeConflictDialog?.fileName).toBe('a')
    store.resolveConflict('skip-all')
    await done
    expect(commandCount('sftp_upload')).toBe(0)
    expect(store.failedTransfers.map((r) => r.error)).toEqual(Array(3).fill('Skipped (file exists)'))
    expect(store.activeConflictDialog).toBeNull()
  })

  it('two batches never have a prompt open at once', async () => {
    answer('sftp_check_conflict', () => ({ exists: true, size: 5, modified: 1 }))
    answer('sftp_upload', () => null)
    const store = useSftpStore()
    const shown: string[] = []
    const first = store.startBatchUpload('s1', [local('a1'), local('a2')], '/srv')
    const second = store.startBatchUpload('s1', [local('b1'), local('b2')], '/srv')
    for (let i = 0; i < 4; i++) {
      await settle()
      const dialog = store.activeConflictDialog
      expect(dialog).not.toBeNull()
      shown.push(dialog!.fileName)
      store.resolveConflict('overwrite')
    }
    await Promise.all([first, second])
    expect(new Set(shown)).toEqual(new Set(['a1', 'a2', 'b1', 'b2']))
    expect(commandCount('sftp_upload')).toBe(4)
  })

  it('policy "overwrite" sends no check; policy "skip" with a missing destination overwrites', async () => {
    const store = useSftpStore()
    store.conflictPolicy = 'overwrite'
    expect(await store.determineConflictAction('upload', 'a', { size: 1, modified: 0, path: '/a' }, '/srv/a', 's1')).toBe('overwrite')
    expect(commandCount('sftp_check_conflict')).toBe(0)
    store.conflictPolicy = 'skip'
    expect(await store.determineConflictAction('upload', 'a', { size: 1, modified: 0, path: '/a' }, '/srv/a', 's1')).toBe('overwrite')
    expect(commandCount('sftp_check_conflict')).toBe(1)
  })

  it('files below a folder that is new at the destination are not checked', async () => {
    answer('sftp_check_conflict', () => ({ exists: false, size: 0, modified: 0 }))
    answer('sftp_crawl_local_paths', () => uploadScan(5, '/docs'))
    answer('sftp_upload', () => null)
    const store = useSftpStore()
    await store.startBatchUpload('s1', [local('docs', '/home/u', true)], '/')
    expect(calls.filter((c) => c.cmd === 'sftp_check_conflict').map((c) => c.args.path)).toEqual(['/docs'])
    expect(calls.filter((c) => c.cmd === 'sftp_upload').map((c) => c.args.remotePath)[0]).toBe('/docs/f0.txt')
  })
})

describe('cancellation', () => {
  it('cancel-all lists the active rows first among the failed and resets the native side 350 ms later', async () => {
    const uploads = heldTransfers()
    answer('sftp_upload', uploads.handler)
    const store = useSftpStore()
    store.transfers = [
      {
        transfer_id: 'old',
        file_name: 'old',
        direction: 'upload',
        bytes_transferred: 0,
        total_bytes: 0,
        speed_bytes_per_sec: 0,
        is_complete: true,
        local_path: '',
        remote_path: '',
        session_id: 's1',
        server_url: 'sftp://remote',
        priority: 'Normal',
        started_at: 0,
        status: 'failed',
        error: 'boom',
      },
    ]
    for (const name of ['a', 'b', 'c']) void store.startUpload('s1', local(name), '/srv').catch(() => {})
    await settle()
    expect(store.activeTransfers).toHaveLength(3)
    vi.useFakeTimers()
    await store.cancelAllTransfers()
    expect(store.activeTransfers).toHaveLength(0)
    expect(store.failedTransfers.map((r) => r.error)).toEqual([...Array(3).fill('Cancelled by user'), 'boom'])
    expect(store.isCancellingAll).toBe(true)
    const resetsBefore = commandCount('sftp_reset_cancel_transfers')
    vi.advanceTimersByTime(349)
    expect(commandCount('sftp_reset_cancel_transfers')).toBe(resetsBefore)
    vi.advanceTimersByTime(1)
    expect(commandCount('sftp_reset_cancel_transfers')).toBe(resetsBefore + 1)
    expect(store.isCancellingAll).toBe(false)
    const order = calls.map((c) => c.cmd).filter((c) => c.startsWith('sftp_cancel_all') || c.startsWith('sftp_reset'))
    expect(order.slice(-2)).toEqual(['sftp_cancel_all_transfers', 'sftp_reset_cancel_transfers'])
    vi.useRealTimers()
    for (const run of uploads.running) run.finish('Transfer cancelled by user')
    await settle()
    // The native side's own failure does not list a row twice.
    expect(store.failedTransfers).toHaveLength(4)
  })

  it('a queued row that was cancelled or removed never reaches a worker', async () => {
    localStorage.setItem('velmoxia_max_transfers', '1')
    const uploads = heldTransfers()
    answer('sftp_upload', uploads.handler)
    answer('sftp_crawl_local_paths', () => uploadScan(4))
    const store = useSftpStore()
    const done = store.startBatchUpload('s1', [local('site', '/home/u', true)], '/srv')
    await settle()
    store.flushNewTransfersNow()
    expect(uploads.running).toHaveLength(1)
    const [first, second, third] = store.activeTransfers.map((r) => r.transfer_id)
    expect(uploads.running[0].args.transferId).toBe(first)
    await store.cancelTransfer(second)
    store.removeTransfer(third)
    uploads.running.shift()!.finish()
    await settle()
    uploads.running.shift()!.finish()
    await done
    const sent = calls.filter((c) => c.cmd === 'sftp_upload').map((c) => c.args.transferId)
    expect(sent).toHaveLength(2)
    expect(sent).not.toContain(second)
    expect(sent).not.toContain(third)
    expect(store.failedTransfers.map((r) => r.transfer_id)).toEqual([second])
    expect(store.transferMap.has(third)).toBe(false)
  })

  it('stopAndRemoveAllQueued leaves no cancelled row and the queue paused', async () => {
    answer('sftp_upload', heldTransfers().handler)
    const store = useSftpStore()
    void store.startUpload('s1', local('a'), '/srv').catch(() => {})
    await settle()
    await store.stopAndRemoveAllQueued()
    expect(store.failedTransfers).toHaveLength(0)
    expect(store.activeTransfers).toHaveLength(0)
    expect(store.isQueueProcessing).toBe(false)
  })
})

describe('rows', () => {
  it('progress events move the row; with auto-remove on a finished row is in no list', async () => {
    localStorage.setItem('velmoxia_auto_remove_successful', 'true')
    const uploads = heldTransfers()
    answer('sftp_upload', uploads.handler)
    const store = useSftpStore()
    const done = store.startUpload('s1', local('a'), '/srv')
    await settle()
    const id = uploads.running[0].args.transferId as string
    expect(id).toMatch(/^ul-/)
    emit(`sftp:progress:${id}`, {
      transfer_id: id,
      file_name: 'a',
      direction: 'upload',
      bytes_transferred: 4,
      total_bytes: 10,
      speed_bytes_per_sec: 40,
      is_complete: false,
      error: null,
    })
    expect(store.activeTransfers[0]).toMatchObject({ status: 'transferring', bytes_transferred: 4, speed_bytes_per_sec: 40 })
    uploads.running[0].finish()
    await done
    expect(store.transfers).toHaveLength(0)
    expect(store.transferMap.has(id)).toBe(false)
  })

  it('a scanned name that leaves the target folder becomes a failed row and is never sent', async () => {
    answer('sftp_crawl_remote_paths', () => [
      { remote_path: '/var/site/ok.txt', local_path: '/dl/site/ok.txt', file_name: 'ok.txt', size: 1 },
      { remote_path: '/var/site/x', local_path: '/dl/site/../../etc/x', file_name: '../../etc/x', size: 1 },
      { remote_path: '/var/site/a/b', local_path: '', file_name: 'a/b', size: 1, error: "Refused remote name 'a/b'" },
    ])
    answer('sftp_download', () => null)
    answer('sftp_list_local', (args) => [args.dirPath, []])
    answer('sftp_get_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
    const store = useSftpStore()
    await store.startBatchDownload('s1', [{ ...local('site', '/var', true) }], '/dl')
    expect(calls.filter((c) => c.cmd === 'sftp_download').map((c) => c.args.localPath)).toEqual(['/dl/site/ok.txt'])
    expect(store.failedTransfers.map((r) => r.error)).toEqual(
      expect.arrayContaining([expect.stringContaining('Refused destination'), "Refused remote name 'a/b'"]),
    )
  })

  it('a failed folder scan leaves one failed folder row per selected folder', async () => {
    answer('sftp_crawl_local_paths', () => {
      throw 'Upload crawl cancelled by user'
    })
    const store = useSftpStore()
    await store.startBatchUpload('s1', [local('a', '/home/u', true), local('b', '/home/u', true)], '/srv')
    expect(store.failedTransfers.map((r) => [r.file_name, r.is_dir, r.error])).toEqual([
      ['a', true, 'Upload crawl cancelled by user'],
      ['b', true, 'Upload crawl cancelled by user'],
    ])
    expect(store.failedTransfers[0].transfer_id).toMatch(/^ul-err-/)
  })

  it('the ignore filter lists an ignored folder as one failed row and raises its notice', async () => {
    const store = useSftpStore()
    const { useSettingsStore } = await import('./settings')
    const settings = useSettingsStore()
    settings.enableTransferIgnoreFilter = true
    settings.transferIgnorePatterns = ['node_modules']
    await store.startBatchUpload('s1', [local('node_modules', '/home/u', true)], '/srv')
    expect(store.failedTransfers).toHaveLength(1)
    expect(store.failedTransfers[0]).toMatchObject({ error: 'Ignored (filter rule: node_modules)', is_dir: true, total_bytes: 0 })
    expect(store.failedTransfers[0].transfer_id).toMatch(/^ign-ul-/)
    expect(store.transferToast?.message).toBe('Transfer filter: Ignored 1 item (node_modules)')
  })

  it('a copy of a file onto itself on one session is refused without a command', async () => {
    answer('sftp_transfer_remote_to_remote', () => null)
    const ssh = useSshStore()
    ssh.sessions = [{ sessionId: 's1', host: 'h', port: 22, username: 'u', status: 'connected' }]
    const store = useSftpStore()
    const file = { ...local('a.txt', '/srv'), permissions: 0o644, owner: null, group: null }
    await store.startBatchRemoteToRemoteTransfer('s1', 's1', [file], '/srv/')
    expect(commandCount('sftp_transfer_remote_to_remote')).toBe(0)
    expect(store.failedTransfers[0]).toMatchObject({ error: "Source and destination are the same file: '/srv/a.txt'", server_url: 'sftp://u@h' })
  })

  it('requeueing a completed server-to-server row copies it again to the same destination', async () => {
    answer('sftp_transfer_remote_to_remote', () => null)
    const store = useSftpStore()
    const file = { ...local('a.txt', '/srv'), permissions: 0o644, owner: null, group: null }
    await store.transferRemoteToRemote('s1', 's2', file, '/dst')
    expect(store.completedTransfers).toHaveLength(1)
    await store.requeueAll('successful')
    const sent = calls.filter((c) => c.cmd === 'sftp_transfer_remote_to_remote').map((c) => c.args)
    expect(sent).toHaveLength(2)
    expect(sent[1]).toMatchObject({ srcSessionId: 's1', destSessionId: 's2', srcPath: '/srv/a.txt', destPath: '/dst/a.txt', conflictAction: 'overwrite' })
    expect(sent[1].transferId).toBe(sent[0].transferId)
    expect(store.completedTransfers).toHaveLength(1)
  })
})
