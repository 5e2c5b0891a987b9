// The live-sync stores against a scripted native side: events merged into the lists, the "synced"
// notice and its timer, retry, start and stop, and the pairing dialog's ignore-field rule.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import { splitIgnorePatterns, useDirWatcherStore } from './dirWatcher'
import { useExternalEditStore, type ExternalEditInfo } from './externalEdit'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const edit = (id: string, extra: Partial<ExternalEditInfo> = {}): ExternalEditInfo => ({
  id,
  session_id: 's',
  remote_path: `/srv/${id}.txt`,
  local_path: `/tmp/stage/${id}.txt`,
  filename: `${id}.txt`,
  last_synced_at: 1,
  status: 'watching',
  error: null,
  ...extra,
})

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  warn.mockRestore()
  vi.useRealTimers()
})

describe('externalEdit', () => {
  it('subscribes once however often init runs, and loads all edits', async () => {
    answer('sftp_list_active_external_edits', () => [edit('ext-1')])
    const store = useExternalEditStore()
    await Promise.all([store.init(), store.init()])
    await store.init()
    expect(listenerCount('external-edit:status')).toBe(1)
    expect(calls.filter((c) => c.cmd === 'sftp_list_active_external_edits').map((c) => c.args)).toEqual([{ sessionId: null }, { sessionId: null }, { sessionId: null }])
    expect(store.activeEdits.map((e) => e.id)).toEqual(['ext-1'])
  })

  it('merges status events into the copy with that id or appends them', async () => {
    answer('sftp_list_active_external_edits', () => [edit('ext-1'), edit('ext-2')])
    const store = useExternalEditStore()
    await store.init()
    emit('external-edit:status', { ...edit('ext-2'), status: 'syncing', last_synced_at: 5 })
    emit('external-edit:status', edit('ext-3', { status: 'error', error: 'disk full' }))
    expect(store.activeEdits.map((e) => [e.id, e.status, e.last_synced_at, e.error])).toEqual([
      ['ext-1', 'watching', 1, null],
      ['ext-2', 'syncing', 5, null],
      ['ext-3', 'error', 1, 'disk full'],
    ])
  })

  it('shows a "synced" notice for 4 s; a newer one for another path stays, one for the same path goes with the older timer', async () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date(2024, 0, 2, 7, 5, 9))
    answer('sftp_list_active_external_edits', () => [])
    const store = useExternalEditStore()
    await store.init()
    emit('external-edit:status', edit('ext-1', { status: 'synced' }))
    expect(store.lastSyncNotification).toEqual({ filename: 'ext-1.txt', remotePath: '/srv/ext-1.txt', time: '07:05:09' })
    vi.advanceTimersByTime(3999)
    expect(store.lastSyncNotification).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(store.lastSyncNotification).toBeNull()

    emit('external-edit:status', edit('ext-1', { status: 'synced' }))
    vi.advanceTimersByTime(2000)
    emit('external-edit:status', edit('ext-2', { status: 'synced' }))
    vi.advanceTimersByTime(2000)
    expect(store.lastSyncNotification?.remotePath).toBe('/srv/ext-2.txt')
    vi.advanceTimersByTime(2000)
    expect(store.lastSyncNotification).toBeNull()

    emit('external-edit:status', edit('ext-1', { status: 'synced' }))
    vi.advanceTimersByTime(3000)
    emit('external-edit:status', edit('ext-1', { status: 'synced' }))
    vi.advanceTimersByTime(1000)
    expect(store.lastSyncNotification).toBeNull()
    // A status other than "synced" makes no notice.
    emit('external-edit:status', edit('ext-1', { status: 'error', error: 'x' }))
    expect(store.lastSyncNotification).toBeNull()
  })

  it('retry shows "syncing" at once, then "error" with the failure text, or waits for the native "synced"', async () => {
    const store = useExternalEditStore()
    await store.init()
    store.activeEdits = [edit('ext-1', { status: 'error', error: 'old' })]
    let fail!: (reason: unknown) => void
    answer('sftp_retry_external_edit_upload', () => new Promise((_, reject) => (fail = reject)))
    const retry = store.retryUpload('ext-1')
    expect(store.activeEdits[0].status).toBe('syncing')
    fail('Connection dropped or session closed')
    await retry
    expect(store.activeEdits[0]).toMatchObject({ status: 'error', error: 'Connection dropped or session closed' })
    expect(warn).toHaveBeenCalledWith('Failed to retry external edit upload:', 'Connection dropped or session closed')

    answer('sftp_retry_external_edit_upload', () => null)
    await store.retryUpload('ext-1')
    expect(store.activeEdits[0].status).toBe('syncing')
    emit('external-edit:status', edit('ext-1', { status: 'synced' }))
    expect(store.activeEdits[0].status).toBe('synced')
  })

  it('startEdit sends an empty editor choice as null, marks the path while opening and passes failures on', async () => {
    const store = useExternalEditStore()
    let finish!: (value: ExternalEditInfo) => void
    answer('sftp_start_external_edit', () => new Promise((resolve) => (finish = resolve)))
    const started = store.startEdit('s', '/srv/a.txt', '')
    expect(store.isOpening).toBe('/srv/a.txt')
    finish(edit('ext-a'))
    expect(await started).toMatchObject({ id: 'ext-a' })
    expect(store.isOpening).toBeNull()
    expect(calls.at(-1)).toEqual({ cmd: 'sftp_start_external_edit', args: { sessionId: 's', remotePath: '/srv/a.txt', preferredEditor: null } })
    // The same edit again (reused natively) keeps one copy.
    answer('sftp_start_external_edit', () => edit('ext-a', { status: 'synced' }))
    await store.startEdit('s', '/srv/a.txt', 'code')
    expect(store.activeEdits.map((e) => [e.id, e.status])).toEqual([['ext-a', 'synced']])
    answer('sftp_start_external_edit', () => {
      throw 'Failed to open file: No such file or directory (os error 2)'
    })
    await expect(store.startEdit('s', '/srv/b.txt', 'code')).rejects.toBe('Failed to open file: No such file or directory (os error 2)')
    expect(store.isOpening).toBeNull()
  })

  it('stopEdit removes the copy; a failure keeps the list', async () => {
    const store = useExternalEditStore()
    store.activeEdits = [edit('ext-1'), edit('ext-2')]
    await store.stopEdit('ext-1')
    expect(store.activeEdits.map((e) => e.id)).toEqual(['ext-1', 'ext-2'])
    expect(warn).toHaveBeenCalledWith('Failed to stop external edit:', expect.any(String))
    answer('sftp_stop_external_edit', () => null)
    await store.stopEdit('ext-1')
    expect(store.activeEdits.map((e) => e.id)).toEqual(['ext-2'])
  })
})

describe('dirWatcher', () => {
  const pairing = { id: 'watch-1', session_id: 's', local_dir: '/l', remote_dir: '/r', enabled: true, ignore_patterns: [], status: 'watching', files_uploaded: 0, last_sync_time: null, last_synced_file: null, error: null }

  it('follows syncing, uploaded and error events and keeps the last event of any pairing', async () => {
    answer('sftp_list_dir_watchers', () => [pairing])
    const store = useDirWatcherStore()
    await store.init()
    const event = (status: string, extra = {}) => ({ watcher_id: 'watch-1', session_id: 's', filename: 'a.txt', relative_path: 'src/a.txt', remote_path: '/r/src/a.txt', status, error: null, timestamp: 7, ...extra })
    emit('dir-watcher:event', event('syncing'))
    expect(store.pairings[0].status).toBe('syncing')
    emit('dir-watcher:event', event('error', { error: 'Session \'s\' disconnected' }))
    expect(store.pairings[0]).toMatchObject({ status: 'error', error: "Session 's' disconnected", files_uploaded: 0 })
    emit('dir-watcher:event', event('uploaded', { timestamp: 9 }))
    expect(store.pairings[0]).toMatchObject({ status: 'watching', error: null, files_uploaded: 1, last_synced_file: 'a.txt', last_sync_time: 9 })
    emit('dir-watcher:event', { ...event('uploaded'), watcher_id: 'watch-other' })
    expect(store.pairings[0].files_uploaded).toBe(1)
    expect(store.lastSyncEvent?.watcher_id).toBe('watch-other')
  })

  it('startWatcher sends null patterns when none are given and keeps one row for a pairing it gets back again', async () => {
    answer('sftp_start_dir_watcher', () => pairing)
    const store = useDirWatcherStore()
    await store.startWatcher('s', '/l', '/r')
    await store.startWatcher('s', '/l', '/r', ['a'])
    expect(calls.map((c) => c.args.ignorePatterns)).toEqual([null, ['a']])
    expect(store.pairings).toHaveLength(1)
    answer('sftp_start_dir_watcher', () => {
      throw "Local directory '/nope' does not exist"
    })
    await expect(store.startWatcher('s', '/nope', '/r')).rejects.toBe("Local directory '/nope' does not exist")
  })

  it.each([
    ['a, ,b', ['a', 'b']],
    ['', []],
    [' node_modules ,*.log,, .git ', ['node_modules', '*.log', '.git']],
  ])('the ignore field %j gives %j', (text, list) => {
    expect(splitIgnorePatterns(text)).toEqual(list)
  })
})
