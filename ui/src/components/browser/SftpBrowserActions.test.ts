// The browser's file actions mounted on the fake bridge: the context menu opened on rows, the dialog
// submits, the target rule, and the background deletion with its cancel.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { answer, calls, resetBridge } from '../../testing/fakeBridge'
import { useSshStore } from '../../stores/ssh'
import { useSftpStore } from '../../stores/sftp'
import SftpBrowser from '../SftpBrowser.vue'

vi.mock('../../bridge', async () => (await import('../../testing/fakeBridge')).bridgeModule)
vi.setConfig({ testTimeout: 30_000 })

const file = (folder: string, name: string, isDir = false) => ({
  name,
  path: `${folder}/${name}`,
  is_dir: isDir,
  is_symlink: false,
  symlink_target: null,
  size: 5,
  modified: 0,
  permissions: isDir ? 0o40755 : 0o100644,
  owner: null,
  group: null,
})

const LOCAL = '/home/me'
const localFiles = [file(LOCAL, 'a.txt'), file(LOCAL, 'b.txt'), file(LOCAL, 'c.txt'), file(LOCAL, 'docs', true)]
let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>
let error: ReturnType<typeof vi.spyOn>

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args)
const toastText = () => wrapper!.find('[data-toast-message]').text()
const row = (side: 'left' | 'right', name: string) =>
  wrapper!.findAll(`[data-pane="${side}"] [data-row="entry"]`).find((r) => r.find('[data-cell="name"]').attributes('title') === name)!
const menuLabels = () => wrapper!.findAll('[data-menu-entry]').map((e) => e.text().replace(/\s+/g, ' ').trim())
const key = (k: string, extra: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }))

async function mountBrowser(sessionId: string | null = null) {
  wrapper = mount(SftpBrowser, { props: { sessionId, active: true }, attachTo: document.body })
  await flushPromises()
  await nextTick()
}

async function connect(id: string, host: string) {
  answer('ssh_connect', () => id)
  await useSshStore().connect({ host, port: 22, username: 'ana', auth: { type: 'Password', value: 'p' } })
}

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  error = vi.spyOn(console, 'error').mockImplementation(() => {})
  answer('sftp_get_default_local_path', () => LOCAL)
  answer('sftp_list_local', (args) => [args.dirPath ?? LOCAL, (args.dirPath ?? LOCAL) === LOCAL ? localFiles : []])
  answer('sftp_list_remote', (args) => {
    const path = args.path === '.' ? '/srv' : (args.path as string)
    return [path, path === '/srv' ? [file('/srv', 'r.txt'), file('/srv', 'www', true)] : []]
  })
  answer('sftp_get_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  answer('sftp_get_remote_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  for (const cmd of ['sftp_reset_cancel_transfers', 'sftp_cancel_transfer', 'sftp_rename_local', 'sftp_create_remote_dir', 'sftp_remove_local']) answer(cmd, () => null)
  answer('sftp_check_conflict', () => ({ exists: false, size: 0, modified: 0 }))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  warn.mockRestore()
  error.mockRestore()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('context menu and dialogs', () => {
  it('a right-click on an unselected row selects only it; Rename asks for the sibling path', async () => {
    await mountBrowser()
    await row('left', 'a.txt').trigger('click')
    await row('left', 'b.txt').trigger('contextmenu', { clientX: 5000, clientY: 1 })
    await nextTick()
    const menu = wrapper!.find('[data-context-menu]')
    expect(menu.find('[data-menu-title]').text()).toBe('b.txt')
    // Placed inside the window: x at most width - 275, y at least 45.
    expect(menu.attributes('style')).toContain(`left: ${window.innerWidth - 275}px`)
    expect(menu.attributes('style')).toContain('top: 45px')
    expect(menuLabels()).toContain('RenameF2')
    await wrapper!.find('[data-menu-entry="rename"]').trigger('click')
    expect(wrapper!.find('[data-context-menu]').exists()).toBe(false)
    const field = wrapper!.find<HTMLInputElement>('[data-dialog="rename"] [data-field="name"]')
    expect(field.element.value).toBe('b.txt')
    await field.setValue('-x "it\'s".txt')
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(sent('sftp_rename_local')).toEqual([{ oldPath: '/home/me/b.txt', newPath: '/home/me/-x "it\'s".txt' }])
    expect(wrapper!.find('[data-dialog="rename"]').exists()).toBe(false)
  })

  it('New Directory on the right pane while the left pane shows another session creates it on the active session in the right folder', async () => {
    await connect('s1', 'one.org')
    await mountBrowser('s1')
    await connect('s2', 'two.org')
    await wrapper!.setProps({ sessionId: 's1' })
    await wrapper!.find('[data-pane="left"] [data-pane-source]').trigger('click')
    await wrapper!.find('[data-pane="left"] [data-source-session="s2"]').trigger('click')
    await flushPromises()
    await wrapper!.find('[data-pane="right"] [data-tool="new-folder"]').trigger('click')
    const field = wrapper!.find('[data-dialog="new-folder"] [data-field="name"]')
    await field.setValue('  new  one ')
    await wrapper!.find('[data-dialog="new-folder"] [data-action="submit"]').trigger('click')
    await flushPromises()
    expect(sent('sftp_create_remote_dir')).toEqual([{ sessionId: 's1', path: '/srv/new  one' }])
  })

  it('Copy, then Paste into a folder of the same pane, copies natively and says so', async () => {
    answer('sftp_copy_local_paths', () => null)
    await mountBrowser()
    await row('left', 'a.txt').trigger('click')
    key('c', { ctrlKey: true })
    await nextTick()
    expect(toastText()).toBe('Copied 1 item to clipboard')
    await row('left', 'docs').trigger('contextmenu')
    await wrapper!.find('[data-menu-entry="paste-into"]').trigger('click')
    await flushPromises()
    expect(sent('sftp_copy_local_paths')).toEqual([{ paths: ['/home/me/a.txt'], targetDir: '/home/me/docs' }])
    expect(toastText()).toBe('Pasted items successfully')
  })
})

describe('background deletion', () => {
  async function deleteAllThree() {
    await mountBrowser()
    await row('left', 'a.txt').trigger('click')
    await row('left', 'c.txt').trigger('click', { shiftKey: true })
    key('F8')
    await nextTick()
    expect(wrapper!.find('[data-dialog="delete-confirm"] [data-dialog-title]').text()).toBe('Delete 3 Items?')
    await wrapper!.find('[data-dialog="delete-confirm"] [data-action="confirm"]').trigger('click')
  }

  it('deletes item by item with a count; Cancel during the second stops before the third', async () => {
    const held: Array<() => void> = []
    answer('sftp_remove_local', () => new Promise<null>((resolve) => held.push(() => resolve(null))))
    await deleteAllThree()
    await flushPromises()
    const card = () => wrapper!.find('[data-deletion-card]')
    expect(card().text()).toContain('"3 items (a.txt, ...)"')
    expect(card().find('[data-deletion-progress]').text()).toBe('Local filesystem • 0/3 items')
    held.shift()!()
    await flushPromises()
    expect(card().find('[data-deletion-progress]').text()).toBe('Local filesystem • 1/3 items')
    // A second request while one runs is refused.
    await row('left', 'docs').trigger('click')
    key('Delete')
    await nextTick()
    expect(wrapper!.find('[data-dialog="delete-confirm"]').exists()).toBe(false)
    expect(toastText()).toBe('A deletion is already running in the background. Please wait or cancel it first.')
    await card().find('[data-action="cancel-deletion"]').trigger('click')
    expect(card().text()).toContain('Cancelling deletion...')
    expect(sent('sftp_cancel_transfer')[0].transferId).toMatch(/^del-\d+-[0-9a-z]{5}$/)
    held.shift()!()
    await flushPromises()
    expect(sent('sftp_remove_local').map((a) => a.path)).toEqual(['/home/me/a.txt', '/home/me/b.txt'])
    expect(toastText()).toBe('Deletion of 3 items (a.txt, ...) was cancelled')
    expect(card().exists()).toBe(false)
  })

  it('a failed deletion says why', async () => {
    answer('sftp_remove_local', (args) => {
      if (args.path === '/home/me/b.txt') throw 'Permission denied'
      return null
    })
    await deleteAllThree()
    await flushPromises()
    expect(toastText()).toBe('Delete failed: Permission denied')
    expect(sent('sftp_remove_local').map((a) => a.path)).toEqual(['/home/me/a.txt', '/home/me/b.txt'])
  })

  it('a move whose transfer adds a failed entry does not ask to delete the sources; a clean one does', async () => {
    await connect('s1', 'one.org')
    answer('sftp_upload', (args) => {
      if (args.localPath === '/home/me/b.txt') throw 'No space left on device'
      return null
    })
    await mountBrowser('s1')
    await row('left', 'b.txt').trigger('click')
    key('F6')
    await flushPromises()
    await flushPromises()
    expect(sent('sftp_upload')).toHaveLength(1)
    expect(wrapper!.find('[data-dialog="delete-confirm"]').exists()).toBe(false)
    await row('left', 'a.txt').trigger('click')
    key('F6')
    await flushPromises()
    await flushPromises()
    expect(sent('sftp_upload')).toHaveLength(2)
    expect(wrapper!.find('[data-dialog="delete-confirm"] [data-delete-name]').text()).toBe('a.txt')
    expect(useSftpStore().failedTransfers).toHaveLength(1)
  })
})
