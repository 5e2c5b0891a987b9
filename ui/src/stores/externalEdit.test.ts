// The external-edit store on the fake bridge: the list follows the status events, a "synced" notice
// lives 4 s (cleared by the timer of the notice it replaced only for the same file), and failures
// keep or mark what the page shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import { useExternalEditStore, type ExternalEditInfo } from './externalEdit'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const edit = (id: string, remote: string, status = 'watching'): ExternalEditInfo => ({
  id,
  session_id: 's1',
  remote_path: remote,
  local_path: `/tmp/stage/${id}`,
  filename: remote.split('/').pop()!,
  last_synced_at: 0,
  status,
  error: null,
})

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  warn.mockRestore()
})

describe('external edits', () => {
  it('init subscribes once and loads every edit; events merge into their copy or append', async () => {
    answer('sftp_list_active_external_edits', () => [edit('ext-1', '/a/one.txt')])
    const store = useExternalEditStore()
    await Promise.all([store.init(), store.init()])
    expect(listenerCount('external-edit:status')).toBe(1)
    expect(calls.filter((c) => c.cmd === 'sftp_list_active_external_edits').map((c) => c.args)).toEqual([{ sessionId: null }, { sessionId: null }])
    emit('external-edit:status', { ...edit('ext-1', '/a/one.txt'), status: 'syncing' })
    emit('external-edit:status', edit('ext-2', '/a/two.txt'))
    expect(store.activeEdits.map((e) => [e.id, e.status])).toEqual([
      ['ext-1', 'syncing'],
      ['ext-2', 'watching'],
    ])
    store.$dispose()
    expect(listenerCount('external-edit:status')).toBe(0)
  })

  it.each<[string, Array<[number, string]>, Array<[number, string | null]>]>([
    ['a notice goes after 4 s', [[0, '/a/one.txt']], [[3_999, '/a/one.txt'], [1, null]]],
    ['a notice for another file replaced it: the old timer leaves it', [[0, '/a/one.txt'], [2_000, '/a/two.txt']], [[2_000, '/a/two.txt'], [2_000, null]]],
    ['a newer notice for the same file is cleared by the older timer', [[0, '/a/one.txt'], [2_000, '/a/one.txt']], [[2_000, null]]],
  ])('%s', async (_name, events, checks) => {
    vi.useFakeTimers()
    answer('sftp_list_active_external_edits', () => [])
    const store = useExternalEditStore()
    await store.init()
    for (const [wait, remote] of events) {
      vi.advanceTimersByTime(wait)
      emit('external-edit:status', edit(remote, remote, 'synced'))
    }
    for (const [wait, shown] of checks) {
      vi.advanceTimersByTime(wait)
      expect(store.lastSyncNotification?.remotePath ?? null).toBe(shown)
    }
  })

  it('start replaces the copy of the same id, stop removes it, a failed retry marks it with the failure', async () => {
    answer('sftp_list_active_external_edits', () => [edit('ext-1', '/a/one.txt', 'error')])
    answer('sftp_start_external_edit', () => edit('ext-1', '/a/one.txt'))
    answer('sftp_retry_external_edit_upload', () => {
      throw 'Upload failed: permission denied'
    })
    const store = useExternalEditStore()
    await store.init()
    const started = store.startEdit('s1', '/a/one.txt', '')
    expect(store.isOpening).toBe('/a/one.txt')
    await started
    expect(store.isOpening).toBeNull()
    expect(calls.find((c) => c.cmd === 'sftp_start_external_edit')!.args).toEqual({ sessionId: 's1', remotePath: '/a/one.txt', preferredEditor: null })
    expect(store.activeEdits.map((e) => e.status)).toEqual(['watching'])
    await store.retryUpload('ext-1')
    expect(store.activeEdits.map((e) => [e.status, e.error])).toEqual([['error', 'Upload failed: permission denied']])
    await store.stopEdit('ext-1')
    // The native side did not stop it: the chip stays.
    expect(store.activeEdits.map((e) => e.id)).toEqual(['ext-1'])
    answer('sftp_stop_external_edit', () => null)
    await store.stopEdit('ext-1')
    expect(store.activeEdits).toEqual([])
  })
})
