// The live-sync bar and the folder-pairing dialog with the stores driven through a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useExternalEditStore, type ExternalEditInfo } from '../stores/externalEdit'
import { useDirWatcherStore } from '../stores/dirWatcher'
import { useSettingsStore } from '../stores/settings'
import SftpExternalEditBar from './SftpExternalEditBar.vue'
import SftpDirWatcherModal from './SftpDirWatcherModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const edit = (id: string, status: string, extra: Partial<ExternalEditInfo> = {}): ExternalEditInfo => ({
  id,
  session_id: 's',
  remote_path: `/srv/${id}.txt`,
  local_path: `/tmp/${id}.txt`,
  filename: `${id}.txt`,
  last_synced_at: 1,
  status,
  error: null,
  ...extra,
})

let warn: ReturnType<typeof vi.spyOn>
let wrapper: VueWrapper | null = null
beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  warn.mockRestore()
})

describe('SftpExternalEditBar', () => {
  it('draws nothing without edits of its session', () => {
    useExternalEditStore().activeEdits = [edit('ext-1', 'watching', { session_id: 'other' })]
    wrapper = mount(SftpExternalEditBar, { props: { sessionId: 's' } })
    expect(wrapper.find('[data-external-edit-bar]').exists()).toBe(false)
  })

  it('shows one chip per edit of the session with its badge, and all edits without a session', async () => {
    const store = useExternalEditStore()
    store.activeEdits = [
      edit('ext-1', 'watching'),
      edit('ext-2', 'syncing'),
      edit('ext-3', 'synced'),
      edit('ext-4', 'error', { error: 'Permission denied' }),
      edit('ext-5', 'error'),
      edit('ext-6', 'odd'),
      edit('ext-7', 'watching', { session_id: 'other' }),
    ]
    wrapper = mount(SftpExternalEditBar, { props: { sessionId: 's' } })
    expect(wrapper.find('[data-edit-count]').text()).toBe('6 files')
    const badge = (id: string) => wrapper!.find(`[data-edit-chip="${id}"] [data-badge]`)
    expect(['ext-1', 'ext-2', 'ext-3', 'ext-4'].map((id) => [badge(id).attributes('data-badge'), badge(id).text()])).toEqual([
      ['watching', 'Watching'],
      ['syncing', 'Uploading...'],
      ['synced', '✓ Synced'],
      ['error', '⚠ Failed ↻'],
    ])
    expect(badge('ext-1').attributes('title')).toBe('Watching file on disk for changes')
    expect(badge('ext-4').attributes('title')).toBe('Permission denied')
    expect(badge('ext-5').attributes('title')).toBe('Upload failed')
    expect(badge('ext-6').exists()).toBe(false)
    expect(wrapper.find('[data-edit-chip="ext-7"]').exists()).toBe(false)
    await wrapper.setProps({ sessionId: '' })
    expect(wrapper.find('[data-edit-count]').text()).toBe('7 files')
    store.activeEdits = [edit('ext-1', 'watching')]
    await flushPromises()
    expect(wrapper.find('[data-edit-count]').text()).toBe('1 file')
    expect(wrapper.find('[data-action="stop-all"]').exists()).toBe(false)
  })

  it('"Failed" retries: "Uploading..." at once, "Failed" again with the new text', async () => {
    const store = useExternalEditStore()
    store.activeEdits = [edit('ext-1', 'error', { error: 'old' })]
    let fail!: (reason: string) => void
    answer('sftp_retry_external_edit_upload', () => new Promise((_, reject) => (fail = reject)))
    wrapper = mount(SftpExternalEditBar, { props: { sessionId: 's' } })
    await wrapper.find('[data-badge="error"]').trigger('click')
    expect(wrapper.find('[data-badge]').attributes('data-badge')).toBe('syncing')
    fail('No such file')
    await flushPromises()
    expect(wrapper.find('[data-badge]').attributes('title')).toBe('No such file')
  })

  it('re-opens with the custom editor command and stops one edit', async () => {
    const settings = useSettingsStore()
    settings.preferredExternalEditor = 'custom'
    settings.customExternalEditorCommand = 'kate'
    const store = useExternalEditStore()
    store.activeEdits = [edit('ext-1', 'synced')]
    answer('sftp_start_external_edit', () => edit('ext-1', 'synced'))
    answer('sftp_stop_external_edit', () => null)
    wrapper = mount(SftpExternalEditBar, { props: { sessionId: 's' } })
    await wrapper.find('[data-action="reopen"]').trigger('click')
    await flushPromises()
    expect(calls.at(-1)).toEqual({ cmd: 'sftp_start_external_edit', args: { sessionId: 's', remotePath: '/srv/ext-1.txt', preferredEditor: 'kate' } })
    await wrapper.find('[data-action="stop"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-external-edit-bar]').exists()).toBe(false)
  })

  it('"Stop All" stops the shown edits one after the other, each after the previous answered', async () => {
    const store = useExternalEditStore()
    store.activeEdits = [edit('ext-1', 'watching'), edit('ext-2', 'synced'), edit('ext-3', 'error'), edit('ext-x', 'watching', { session_id: 'other' })]
    const pending: Array<() => void> = []
    answer('sftp_stop_external_edit', () => new Promise<null>((resolve) => pending.push(() => resolve(null))))
    wrapper = mount(SftpExternalEditBar, { props: { sessionId: 's' } })
    await wrapper.find('[data-action="stop-all"]').trigger('click')
    const stops = () => calls.filter((c) => c.cmd === 'sftp_stop_external_edit').map((c) => c.args.editId)
    for (const [i, expected] of [['ext-1'], ['ext-1', 'ext-2'], ['ext-1', 'ext-2', 'ext-3']].entries()) {
      await flushPromises()
      expect(stops()).toEqual(expected)
      expect(pending).toHaveLength(i + 1)
      pending[i]()
    }
    await flushPromises()
    expect(store.activeEdits.map((e) => e.id)).toEqual(['ext-x'])
  })
})

describe('SftpDirWatcherModal', () => {
  const pairing = (id: string, extra = {}) => ({ id, session_id: 's', local_dir: `/home/u/${id}`, remote_dir: `/srv/${id}`, enabled: true, ignore_patterns: [], status: 'watching', files_uploaded: 1, last_sync_time: null, last_synced_file: null, error: null, ...extra })

  function open(props: Record<string, unknown> = {}) {
    answer('sftp_list_dir_watchers', () => [])
    return mount(SftpDirWatcherModal, { props: { show: true, sessionId: 's', initialLocalDir: '/home/u/app', initialRemoteDir: '/srv/app', ...props }, attachTo: document.body })
  }

  it('starts a pairing with the trimmed folders and the ignore field split at commas, blanks dropped', async () => {
    useSettingsStore().transferIgnorePatterns = ['.git', '*.log']
    answer('sftp_start_dir_watcher', (args) => pairing('watch-1', { local_dir: args.localDir, remote_dir: args.remoteDir, ignore_patterns: args.ignorePatterns }))
    wrapper = open()
    await flushPromises()
    expect(calls.filter((c) => c.cmd.includes('dir_watcher')).map((c) => c.args)).toEqual([{ sessionId: 's' }])
    expect((wrapper.find('[data-field="ignore"]').element as HTMLInputElement).value).toBe('.git, *.log')
    await wrapper.find('[data-field="local"]').setValue('  /home/u/app  ')
    await wrapper.find('[data-field="ignore"]').setValue('a, ,b')
    await wrapper.find('[data-action="start"]').trigger('click')
    await flushPromises()
    expect(calls.at(-1)).toEqual({ cmd: 'sftp_start_dir_watcher', args: { sessionId: 's', localDir: '/home/u/app', remoteDir: '/srv/app', ignorePatterns: ['a', 'b'] } })
    expect(wrapper.emitted('toast')).toEqual([['Directory auto-sync activated: /home/u/app ➔ /srv/app']])
    expect((wrapper.find('[data-field="local"]').element as HTMLInputElement).value).toBe('')
    expect((wrapper.find('[data-field="ignore"]').element as HTMLInputElement).value).toBe('a, ,b')
    expect(wrapper.findAll('[data-pairing]')).toHaveLength(1)
  })

  it.each([
    ['   ', '/srv/app', 's', 'Please specify a local folder path'],
    ['/home/u/app', '  ', 's', 'Please specify a remote folder path'],
    ['/home/u/app', '/srv/app', null, 'No active connection session'],
  ])('with local %j, remote %j and session %j says %j and sends nothing', async (local, remote, sessionId, message) => {
    wrapper = open({ sessionId })
    await flushPromises()
    await wrapper.find('[data-field="local"]').setValue(local)
    await wrapper.find('[data-field="remote"]').setValue(remote)
    const button = wrapper.find('[data-action="start"]')
    expect(button.attributes('disabled') !== undefined).toBe(local.trim() === '' || remote.trim() === '')
    // The button is disabled for blank fields; the check holds all the same.
    await (wrapper.vm as unknown as { $: { setupState: { start(): Promise<void> } } }).$.setupState.start()
    await flushPromises()
    expect(wrapper.find('[data-error-line]').text()).toBe(message)
    expect(calls.some((c) => c.cmd === 'sftp_start_dir_watcher')).toBe(false)
  })

  it('shows a failed start in the error line', async () => {
    answer('sftp_start_dir_watcher', () => {
      throw "Failed to watch directory '/home/u/app': No such file or directory"
    })
    wrapper = open()
    await flushPromises()
    await wrapper.find('[data-action="start"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-error-line]').text()).toBe("Failed to watch directory '/home/u/app': No such file or directory")
    expect((wrapper.find('[data-field="local"]').element as HTMLInputElement).value).toBe('/home/u/app')
  })

  it('lists the pairings with their state, pauses, resumes and removes them', async () => {
    const store = useDirWatcherStore()
    wrapper = open()
    await flushPromises()
    store.pairings = [pairing('watch-1', { files_uploaded: 1, last_synced_file: 'x.css' }), pairing('watch-2', { enabled: false, status: 'paused', files_uploaded: 3, error: 'boom' }), pairing('watch-o', { session_id: 'other' })]
    await flushPromises()
    expect(wrapper.text()).toContain('Active Folder Pairings (2)')
    const rows = wrapper.findAll('[data-pairing]')
    expect(rows.map((r) => r.find('[data-status]').text())).toEqual(['WATCHING', 'PAUSED'])
    expect(rows[0].text()).toContain('1 file synced')
    expect(rows[0].text()).toContain('Last: x.css')
    expect(rows[1].text()).toContain('3 files synced')
    expect(rows[1].text()).toContain('Error: boom')
    expect(rows.map((r) => r.find('[data-action="toggle"]').text())).toEqual(['Pause', 'Resume'])
    answer('sftp_toggle_dir_watcher', (args) => pairing(String(args.watcherId), { enabled: args.enabled, status: args.enabled ? 'watching' : 'paused' }))
    await rows[1].find('[data-action="toggle"]').trigger('click')
    await flushPromises()
    expect(calls.at(-1)).toEqual({ cmd: 'sftp_toggle_dir_watcher', args: { watcherId: 'watch-2', enabled: true } })
    answer('sftp_stop_dir_watcher', () => null)
    await wrapper.findAll('[data-pairing]')[0].find('[data-action="remove"]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('toast')).toEqual([['Folder pairing detached: /home/u/watch-1']])
    expect(wrapper.findAll('[data-pairing]').map((r) => r.attributes('data-pairing'))).toEqual(['watch-2'])
  })

  it('closes on Escape before other handlers, on the backdrop and the buttons', async () => {
    const later = vi.fn()
    window.addEventListener('keydown', later)
    wrapper = open()
    await flushPromises()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(later).not.toHaveBeenCalled()
    await wrapper.find('[data-dialog="dir-watcher"]').trigger('click')
    await wrapper.find('[title="Close"]').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(3)
    window.removeEventListener('keydown', later)
  })
})
