// The dual-pane browser mounted on the fake bridge: keyboard sequences, selection, filter,
// navigation and the safety rules, read back from what the panes draw.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { answer, calls, listenerCount, resetBridge } from '../testing/fakeBridge'
import { useSshStore } from '../stores/ssh'
import { useSftpStore } from '../stores/sftp'
import SftpBrowser from './SftpBrowser.vue'
import SftpSearchModal from './SftpSearchModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)
// Mounting the whole browser takes a while on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

const file = (folder: string, name: string, size = 1, isDir = false) => ({
  name,
  path: `${folder}/${name}`,
  is_dir: isDir,
  is_symlink: false,
  symlink_target: null,
  size,
  modified: 0,
  permissions: isDir ? 0o40755 : 0o100644,
  owner: null,
  group: null,
})

const LOCAL = '/home/me'
const localFiles = Array.from({ length: 8 }, (_, i) => file(LOCAL, `f${i}.txt`, i))

let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>

function key(k: string, extra: KeyboardEventInit = {}, target: EventTarget = window) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }))
}

const leftSelected = () =>
  wrapper!.findAll('[data-pane="left"] [data-selected="true"]').map((el) => el.attributes('data-row') === 'parent' ? '..' : el.attributes('data-index'))
const rowIds = (side: 'left' | 'right') => wrapper!.findAll(`[data-pane="${side}"] [data-row="entry"]`).map((el) => el.attributes('title') ?? el.find('[data-cell="name"]').attributes('title'))

async function mountBrowser(sessionId: string | null = null) {
  wrapper = mount(SftpBrowser, { props: { sessionId, active: true }, attachTo: document.body })
  await flushPromises()
  await nextTick()
}

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  answer('sftp_get_default_local_path', () => LOCAL)
  answer('sftp_list_local', (args) => {
    const path = (args.dirPath as string) ?? LOCAL
    if (path === '/') return ['/', [file('', 'home', 0, true)]]
    return [path, path === LOCAL ? localFiles : []]
  })
  answer('sftp_get_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  answer('sftp_get_remote_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  warn.mockRestore()
  document.body.innerHTML = ''
})

describe('keyboard', () => {
  it('Down with nothing selected picks "..", the next Down the first row; in the root the first row', async () => {
    await mountBrowser()
    expect(rowIds('left')).toHaveLength(8)
    key('ArrowDown')
    await nextTick()
    expect(leftSelected()).toEqual(['..'])
    key('ArrowDown')
    await nextTick()
    expect(leftSelected()).toEqual(['0'])
    key('Backspace')
    await flushPromises()
    expect(useSftpStore().localPath).toBe('/home')
    await useSftpStore().fetchLocalDir('/')
    await nextTick()
    key('ArrowDown')
    await nextTick()
    expect(leftSelected()).toEqual(['0'])
  })

  it.each<[string, Array<[string, KeyboardEventInit?]>, string[]]>([
    ['Shift+Down three times from row 2', [['ArrowDown', { shiftKey: true }], ['ArrowDown', { shiftKey: true }], ['ArrowDown', { shiftKey: true }]], ['2', '3', '4', '5']],
    ['then Shift+Up shrinks the range', [['ArrowDown', { shiftKey: true }], ['ArrowDown', { shiftKey: true }], ['ArrowDown', { shiftKey: true }], ['ArrowUp', { shiftKey: true }]], ['2', '3', '4']],
    ['then a plain Up selects one row', [['ArrowDown', { shiftKey: true }], ['ArrowDown', { shiftKey: true }], ['ArrowDown', { shiftKey: true }], ['ArrowUp', { shiftKey: true }], ['ArrowUp']], ['3']],
    ['End selects the last row', [['End']], ['7']],
    ['Home selects the parent row', [['Home']], ['..']],
  ])('after a click on row 2: %s', async (_name, sequence, expected) => {
    await mountBrowser()
    await wrapper!.find('#local-row-2').trigger('click')
    for (const [k, extra] of sequence) {
      key(k, extra)
      await nextTick()
    }
    expect(leftSelected()).toEqual(expected)
  })

  it('Enter on the parent row goes up', async () => {
    await mountBrowser()
    await wrapper!.find('#local-row-7').trigger('click')
    key('Home')
    key('Enter')
    await flushPromises()
    expect(useSftpStore().localPath).toBe('/home')
  })

  it('Escape clears the filter text, then hides the filter, then clears the selection', async () => {
    await mountBrowser()
    await wrapper!.find('#local-row-1').trigger('click')
    key('f', { ctrlKey: true })
    await nextTick()
    const input = wrapper!.find('[data-pane="left"] [data-filter-input]')
    await input.setValue('f1')
    expect(rowIds('left')).toHaveLength(1)
    ;(document.activeElement as HTMLElement | null)?.blur()
    key('Escape')
    await nextTick()
    expect(wrapper!.find('[data-pane="left"] [data-filter-input]').exists()).toBe(true)
    expect(rowIds('left')).toHaveLength(8)
    key('Escape')
    await nextTick()
    expect(wrapper!.find('[data-pane="left"] [data-filter-input]').exists()).toBe(false)
    expect(leftSelected()).toEqual(['1'])
    key('Escape')
    await nextTick()
    expect(leftSelected()).toEqual([])
  })

  it('typing in the filter does not move the selection; Down there selects the first row', async () => {
    await mountBrowser()
    key('f', { ctrlKey: true })
    await nextTick()
    const input = wrapper!.find('[data-pane="left"] [data-filter-input]')
    key('ArrowDown', {}, input.element)
    await nextTick()
    expect(leftSelected()).toEqual(['0'])
    ;(input.element as HTMLInputElement).focus()
    key('ArrowUp', {}, input.element)
    await nextTick()
    expect(leftSelected()).toEqual(['0'])
  })

  it('Ctrl+A selects every shown entry; Delete with nothing to delete does nothing', async () => {
    await mountBrowser()
    const event = new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true })
    window.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(false)
    key('a', { ctrlKey: true })
    await nextTick()
    expect(leftSelected()).toHaveLength(8)
    expect(wrapper!.find('[data-pane="left"] [data-item-count]').text()).toBe('(8 of 8 items)')
  })

  it('does nothing while the view is hidden', async () => {
    await mountBrowser()
    await wrapper!.setProps({ active: false })
    key('ArrowDown')
    await nextTick()
    expect(leftSelected()).toEqual([])
  })
})

describe('panes', () => {
  async function withSession(entries: ReturnType<typeof file>[]) {
    answer('sftp_list_remote', (args) => [args.path === '.' ? '/srv' : args.path, args.path === '.' || args.path === '/srv' ? entries : []])
    answer('ssh_connect', () => 'sess-1')
    const ssh = useSshStore()
    await ssh.connect({ host: 'example.org', port: 22, username: 'ana', auth: { type: 'Password', value: 'p' } })
    await mountBrowser('sess-1')
  }

  it('shows hostile names as text and refuses to open a folder whose name is not one component', async () => {
    const hostile = [file('/srv', '..', 0, true), { ...file('/srv', 'a/b', 0, true), path: '/srv/a/b' }, file('/srv', '<img src=x onerror=alert(1)>', 0, true), file('/srv', 'x\ny')]
    await withSession(hostile)
    // ".." starts with a dot: shown with the dot-files.
    await wrapper!.find('[data-pane="right"] [data-tool="hidden"]').trigger('click')
    const names = wrapper!.findAll('[data-pane="right"] [data-cell="name"]').map((c) => c.attributes('title'))
    expect(names).toEqual(expect.arrayContaining(['..', 'a/b', '<img src=x onerror=alert(1)>', 'x\ny']))
    expect(wrapper!.find('[data-pane="right"] img').exists()).toBe(false)
    expect(wrapper!.text()).toContain('x↵y')
    const before = calls.filter((c) => c.cmd === 'sftp_list_remote').length
    const dotdot = wrapper!.findAll('[data-pane="right"] [data-row="entry"]').find((r) => r.find('[data-cell="name"]').attributes('title') === '..')!
    await dotdot.trigger('dblclick')
    await flushPromises()
    expect(calls.filter((c) => c.cmd === 'sftp_list_remote').length).toBe(before)
    expect(wrapper!.find('[data-toast]').text()).toContain('Refusing to open "..": the server sent a name that is not a single file name')
    const bold = wrapper!.findAll('[data-pane="right"] [data-row="entry"]').find((r) => r.find('[data-cell="name"]').attributes('title') === '<img src=x onerror=alert(1)>')!
    await bold.trigger('dblclick')
    await flushPromises()
    expect(calls.filter((c) => c.cmd === 'sftp_list_remote').at(-1)!.args).toEqual({ sessionId: 'sess-1', path: '/srv/<img src=x onerror=alert(1)>' })
  })

  it('the right pane counts without dot-files, sorts by size with folders first, and the header says so', async () => {
    await withSession([file('/srv', '.env', 99), file('/srv', 'small', 1), file('/srv', 'big', 50), file('/srv', 'dir', 0, true)])
    expect(wrapper!.find('[data-pane="right"] [data-item-count]').text()).toBe('(3 items)')
    const size = wrapper!.find('[data-pane="right"] [data-sort-key="size"]')
    await size.trigger('click')
    await size.trigger('click')
    expect(size.attributes('title')).toBe('Sorted by Size (Descending) - Click to sort Ascending')
    const order = wrapper!.findAll('[data-pane="right"] [data-cell="name"]').map((c) => c.attributes('title'))
    expect(order).toEqual(['dir', 'big', 'small'])
    expect(localStorage.getItem('velmoxia_remote_sort_order')).toBe('desc')
    await wrapper!.find('[data-pane="right"] [data-tool="hidden"]').trigger('click')
    expect(wrapper!.findAll('[data-pane="right"] [data-cell="name"]').map((c) => c.attributes('title'))).toEqual(['dir', '.env', 'big', 'small'])
  })

  it('the left pane goes back to the local disk when its session is closed', async () => {
    await withSession([file('/srv', 'a')])
    const ssh = useSshStore()
    answer('ssh_connect', () => 'sess-2')
    await ssh.connect({ host: 'second.org', port: 22, username: 'bo', auth: { type: 'Password', value: 'p' } })
    await flushPromises()
    await wrapper!.find('[data-pane="left"] [data-pane-source]').trigger('click')
    await wrapper!.find('[data-pane="left"] [data-source-session="sess-1"]').trigger('click')
    await flushPromises()
    expect(wrapper!.find('[data-pane="left"] [data-pane-source]').text()).toContain('ana@example.org')
    answer('ssh_disconnect', () => null)
    await ssh.disconnect('sess-1')
    await flushPromises()
    expect(wrapper!.find('[data-pane="left"] [data-pane-source]').text()).toContain('Local Files')
  })

  it('a folder upload shows its card while scanning and running, and Stop cancels the queue', async () => {
    answer('sftp_cancel_all_transfers', () => null)
    answer('sftp_reset_cancel_transfers', () => null)
    await mountBrowser()
    const sftp = useSftpStore()
    sftp.activeFolderUpload = { id: 'f', folderName: 'my "photos"', totalFiles: 1200, totalFolders: 1, completedFiles: 0, isScanning: true, isComplete: false, isStopping: false }
    await nextTick()
    const card = () => wrapper!.find('[data-folder-card="upload"]')
    expect(card().text()).toContain('Scanning folder...')
    expect(card().text()).toContain(`"my "photos"" ${(1200).toLocaleString()} files, 1 folder (Counting...)`)
    sftp.activeFolderUpload = { ...sftp.activeFolderUpload, isScanning: false, completedFiles: 3 }
    await nextTick()
    expect(card().text()).toContain('Uploading folder')
    expect(card().text()).toContain('• 3/1200 uploaded')
    await card().find('button').trigger('click')
    await flushPromises()
    expect(calls.some((c) => c.cmd === 'sftp_cancel_all_transfers')).toBe(true)
    expect(sftp.activeFolderUpload).toBeNull()
    expect(card().exists()).toBe(false)
  })

  it('in lockstep, opening a local folder opens its remote twin of any case; one without a twin moves only the local pane', async () => {
    answer('sftp_list_local', (args) => {
      const path = (args.dirPath as string) ?? LOCAL
      if (path === LOCAL) return [LOCAL, [file(LOCAL, 'Src', 0, true), file(LOCAL, 'only-here', 0, true)]]
      return [path, []]
    })
    await withSession([file('/srv', 'src', 0, true), file('/srv', 'other', 0, true)])
    const sftp = useSftpStore()
    await wrapper!.find('[data-pane="right"] [data-tool="lockstep"]').trigger('click')
    expect(sftp.isSynchronizedBrowsing).toBe(true)
    const open = async (name: string) => {
      const row = wrapper!.findAll('[data-pane="left"] [data-row="entry"]').find((r) => r.find('[data-cell="name"]').attributes('title') === name)!
      await row.trigger('dblclick')
      await flushPromises()
    }
    await open('Src')
    expect([sftp.localPath, sftp.remotePath]).toEqual([`${LOCAL}/Src`, '/srv/src'])
    await sftp.fetchLocalDir(LOCAL)
    await sftp.fetchRemoteDir('sess-1', '/srv')
    await flushPromises()
    await open('only-here')
    expect([sftp.localPath, sftp.remotePath]).toEqual([`${LOCAL}/only-here`, '/srv'])
  })

  it('the splitter ignores a stored 95 at start', async () => {
    localStorage.setItem('velmoxia_left_pane_percent', '95')
    await mountBrowser()
    expect(wrapper!.find('[data-pane="left"]').attributes('style')).toContain('width: 50%')
  })
})

describe('window-wide parts of the view', () => {
  async function connect(id: string, host: string, folder: string) {
    answer('ssh_connect', () => id)
    await useSshStore().connect({ host, port: 22, username: 'ana', auth: { type: 'Password', value: 'p' } })
    return folder
  }

  beforeEach(() => {
    answer('sftp_list_remote', (args) => {
      const path = args.path as string
      const home = args.sessionId === 'sess-2' ? '/opt' : '/srv'
      const folder = path === '.' ? home : path
      return [folder, [file(folder, 'a.txt'), file(folder, 'b.txt')]]
    })
  })

  it.each<[string, { session: boolean; active?: boolean; leftOnSecond?: boolean; init?: KeyboardEventInit }, { sessionId: string; startPath: string } | null]>([
    ['Ctrl+Shift+F with a session searches its folder', { session: true }, { sessionId: 'sess-1', startPath: '/srv' }],
    ['Cmd+Shift+F likewise', { session: true, init: { metaKey: true, shiftKey: true } }, { sessionId: 'sess-1', startPath: '/srv' }],
    ['from the left pane showing a second session, that session and its folder', { session: true, leftOnSecond: true }, { sessionId: 'sess-2', startPath: '/opt' }],
    ['without a session nothing opens', { session: false }, null],
    ['while the terminal is shown nothing opens', { session: true, active: false }, null],
    ['Ctrl+F alone is the filter, not the search', { session: true, init: { ctrlKey: true } }, null],
  ])('%s', async (_name, setup, expected) => {
    if (setup.session) await connect('sess-1', 'example.org', '/srv')
    if (setup.leftOnSecond) await connect('sess-2', 'second.org', '/opt')
    await mountBrowser(setup.session ? 'sess-1' : null)
    if (setup.leftOnSecond) {
      await wrapper!.find('[data-pane="left"] [data-pane-source]').trigger('click')
      await wrapper!.find('[data-pane="left"] [data-source-session="sess-2"]').trigger('click')
      await flushPromises()
      await wrapper!.find('#local-row-0').trigger('click')
    }
    if (setup.active === false) await wrapper!.setProps({ active: false })
    const event = new KeyboardEvent('keydown', { key: 'F', bubbles: true, cancelable: true, ...(setup.init ?? { ctrlKey: true, shiftKey: true }) })
    window.dispatchEvent(event)
    await nextTick()
    const modal = wrapper!.findComponent(SftpSearchModal)
    const props = modal.props() as { show: boolean; sessionId: string; currentRemotePath: string }
    expect(props.show ? { sessionId: props.sessionId, startPath: props.currentRemotePath } : null).toEqual(expected)
    if (expected) expect(event.defaultPrevented).toBe(true)
  })

  it('starts the vault, external-edit and folder-pairing stores once, with the session\'s own lists, and the stores let go of their events', async () => {
    answer('vault_load_file', () => null)
    answer('sftp_list_active_external_edits', () => [])
    answer('sftp_list_dir_watchers', () => [])
    await connect('sess-1', 'example.org', '/srv')
    await mountBrowser('sess-1')
    wrapper!.unmount()
    await mountBrowser('sess-1')
    const asked = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args.sessionId)
    expect(asked('vault_load_file')).toHaveLength(2)
    expect(asked('sftp_list_active_external_edits')).toEqual([null, 'sess-1', null, 'sess-1'])
    expect(asked('sftp_list_dir_watchers')).toEqual([null, 'sess-1', null, 'sess-1'])
    expect([listenerCount('external-edit:status'), listenerCount('dir-watcher:event')]).toEqual([1, 1])
    wrapper!.unmount()
    wrapper = null
    const { useExternalEditStore } = await import('../stores/externalEdit')
    const { useDirWatcherStore } = await import('../stores/dirWatcher')
    useExternalEditStore().$dispose()
    useDirWatcherStore().$dispose()
    expect([listenerCount('external-edit:status'), listenerCount('dir-watcher:event')]).toEqual([0, 0])
  })

  it('Escape takes the filters first and answers an open conflict prompt with "skip" only at the end', async () => {
    await connect('sess-1', 'example.org', '/srv')
    await mountBrowser('sess-1')
    const sftp = useSftpStore()
    answer('sftp_check_conflict', () => ({ exists: true, size: 1, modified: 0 }))
    await wrapper!.find('#remote-row-0').trigger('click')
    key('f', { ctrlKey: true })
    await nextTick()
    await wrapper!.find('[data-pane="right"] [data-filter-input]').setValue('a')
    ;(document.activeElement as HTMLElement | null)?.blur()
    const answered = sftp.determineConflictAction('upload', 'a.txt', { size: 2, modified: 0, path: '/home/me/a.txt' }, '/srv/a.txt', 'sess-1')
    await flushPromises()
    expect(sftp.activeConflictDialog?.fileName).toBe('a.txt')
    const steps: Array<[string, boolean, boolean]> = []
    for (let i = 0; i < 3; i++) {
      key('Escape')
      await flushPromises()
      const input = wrapper!.find('[data-pane="right"] [data-filter-input]')
      steps.push([
        input.exists() ? (input.element as HTMLInputElement).value : 'hidden',
        sftp.activeConflictDialog !== null,
        wrapper!.findAll('[data-pane="right"] [data-selected="true"]').length > 0,
      ])
    }
    expect(steps).toEqual([
      ['', true, true],
      ['hidden', true, true],
      ['hidden', false, false],
    ])
    await expect(answered).resolves.toBe('skip')
  })

  it.each<[string, () => Promise<void>]>([
    ['a right click on the parent row', async () => void (await wrapper!.find('#local-row-parent').trigger('contextmenu'))],
    ['Escape', async () => key('Escape')],
    ['a change of session', async () => {
      answer('ssh_connect', () => 'sess-1')
      await useSshStore().connect({ host: 'example.org', port: 22, username: 'ana', auth: { type: 'Password', value: 'p' } })
      await wrapper!.setProps({ sessionId: 'sess-1' })
    }],
  ])('closing all menus closes the transfer drawer\'s menu too: %s', async (_name, close) => {
    await mountBrowser()
    await wrapper!.find('[data-queue-table]').trigger('contextmenu', { clientX: 40, clientY: 40 })
    expect(wrapper!.find('[data-queue-menu]').exists()).toBe(true)
    await close()
    await flushPromises()
    expect(wrapper!.find('[data-queue-menu]').exists()).toBe(false)
  })
})
