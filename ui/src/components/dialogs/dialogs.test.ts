// The file-operation dialogs and the permissions dialog, mounted: what they propose on opening, what
// they refuse, what they emit, and what the permissions dialog sends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { answer, calls, resetBridge } from '../../testing/fakeBridge'
import PermissionsModal from './PermissionsModal.vue'
import SftpChecksumModal from './SftpChecksumModal.vue'
import SftpCompressModal from './SftpCompressModal.vue'
import SftpDeleteConfirmModal from './SftpDeleteConfirmModal.vue'
import SftpExtractModal from './SftpExtractModal.vue'
import SftpNewFileModal from './SftpNewFileModal.vue'
import SftpNewFolderModal from './SftpNewFolderModal.vue'
import SftpNewSymlinkModal from './SftpNewSymlinkModal.vue'
import SftpRenameModal from './SftpRenameModal.vue'
import { checksumVerdict, parsePermissionText } from './dialogRules'

vi.mock('../../bridge', async () => (await import('../../testing/fakeBridge')).bridgeModule)

const item = (name: string, isDir = false, extra: Record<string, unknown> = {}) => ({
  name,
  path: `/srv/${name}`,
  is_dir: isDir,
  is_symlink: false,
  size: 2048,
  modified: 1_700_000_000,
  ...extra,
})

let wrapper: VueWrapper | null = null
// eslint-disable-next-line @typescript-eslint/no-explicit-any
async function open(component: any, props: Record<string, unknown>) {
  wrapper = mount(component, { props: { show: true, ...props }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
const field = (name = 'name') => wrapper!.find<HTMLInputElement>(`[data-field="${name}"]`)
const button = (action: string) => wrapper!.find<HTMLButtonElement>(`[data-action="${action}"]`)
const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('rename', () => {
  it.each<[string, boolean, string]>([
    ['archive.tar.gz', false, 'archive.tar'],
    ['v1.2', true, 'v1.2'],
    ['.env', false, '.env'],
    ['.config.json', false, '.config'],
  ])('%s (folder %s) opens with %s selected', async (name, isDir, selected) => {
    await open(SftpRenameModal, { target: 'remote', initialName: name, isDir })
    const el = field().element
    expect(document.activeElement).toBe(el)
    expect(el.value.slice(el.selectionStart!, el.selectionEnd!)).toBe(selected)
  })

  it('submits the trimmed name, nothing when blank; Escape closes; the title names the side', async () => {
    await open(SftpRenameModal, { target: 'local', initialName: 'a', isDir: false })
    expect(wrapper!.find('[data-dialog-title]').text()).toBe('Rename Item (Local)')
    await field().setValue('   ')
    await field().trigger('keydown', { key: 'Enter' })
    expect(wrapper!.emitted('submit')).toBeUndefined()
    await field().setValue('  it\'s "b"  ')
    await button('submit').trigger('click')
    expect(wrapper!.emitted('submit')).toEqual([['it\'s "b"']])
    escape()
    expect(wrapper!.emitted('close')).toHaveLength(1)
  })
})

describe('new folder and new file', () => {
  it.each<['local' | 'remote', string, boolean]>([
    ['remote', 'docs', true],
    ['local', 'docs', false],
    ['remote', 'Docs', false],
    ['local', '..', true],
  ])('%s target: the name %s beside Docs and ".." is allowed: %s', async (target, name, allowed) => {
    await open(SftpNewFolderModal, { target, existingItems: [item('Docs', true), item('..', true)] })
    await field().setValue(name)
    expect(button('submit').element.disabled).toBe(!allowed)
    expect(wrapper!.find('[data-conflict]').exists()).toBe(!allowed)
    if (!allowed) expect(wrapper!.find('[data-conflict]').text()).toBe(`🚫 A directory named "${name}" already exists.`)
    await field().trigger('keydown', { key: 'Enter' })
    expect(wrapper!.emitted('submit')).toEqual(allowed ? [[name]] : undefined)
  })

  it('a new file over an existing file asks first; Escape goes back; "Overwrite File" sends the flag', async () => {
    await open(SftpNewFileModal, { target: 'remote', existingItems: [item('a.txt'), item('src', true)] })
    await field().setValue('src')
    expect(wrapper!.find('[data-conflict="folder"]').exists()).toBe(true)
    expect(button('submit').element.disabled).toBe(true)
    await field().setValue(' a.txt ')
    expect(button('submit').text()).toBe('Overwrite...')
    await button('submit').trigger('click')
    expect(wrapper!.emitted('submit')).toBeUndefined()
    expect(wrapper!.find('[data-view="confirm-overwrite"]').text()).toContain('already exists on the remote server.')
    escape()
    await flushPromises()
    expect(wrapper!.find('[data-view="confirm-overwrite"]').exists()).toBe(false)
    expect(wrapper!.emitted('close')).toBeUndefined()
    await button('submit').trigger('click')
    await button('overwrite').trigger('click')
    expect(wrapper!.emitted('submit')).toEqual([['a.txt', true]])
    await wrapper!.setProps({ show: false })
    await wrapper!.setProps({ show: true })
    await field().setValue('b.txt')
    await button('submit').trigger('click')
    expect(wrapper!.emitted('submit')![1]).toEqual(['b.txt', false])
  })
})

describe('compress, extract and links', () => {
  it('proposes site.tar.gz for one entry and swaps suffixes by the chosen format', async () => {
    await open(SftpCompressModal, { target: 'remote', selectedItems: [item('site', true)], currentPath: '/srv', isCompressing: false })
    expect(field().element.value).toBe('site.tar.gz')
    await wrapper!.find('[data-format=".zip"]').trigger('click')
    expect(field().element.value).toBe('site.zip')
    await wrapper!.find('[data-format=".tar.gz"]').trigger('click')
    expect(field().element.value).toBe('site.tar.gz')
    await field().setValue('data.7z')
    await wrapper!.find('[data-format=".zip"]').trigger('click')
    expect(field().element.value).toBe('data.zip')
    await button('submit').trigger('click')
    expect(wrapper!.emitted('submit')).toEqual([['data.zip', '.zip']])
    await wrapper!.setProps({ isCompressing: true })
    expect(button('submit').text()).toContain('Compressing...')
    await field().trigger('keydown', { key: 'Enter' })
    expect(wrapper!.emitted('submit')).toHaveLength(1)
  })

  it('extract proposes the archive name without its suffix, in any case', async () => {
    await open(SftpExtractModal, { target: 'local', archiveFile: item('Backup.TAR.GZ'), isExtracting: false })
    expect(field().element.value).toBe('Backup')
    await wrapper!.setProps({ archiveFile: item('-x "y".zip') })
    expect(field().element.value).toBe('-x "y"')
    await button('submit').trigger('click')
    expect(wrapper!.emitted('submit')).toEqual([['-x "y"']])
  })

  it('a link beside the entry current is proposed as current.link pointing at current; a relative target stays', async () => {
    await open(SftpNewSymlinkModal, { target: 'remote', currentPath: '', selectedItem: item('current') })
    expect(field('link-name').element.value).toBe('current.link')
    expect(field('link-target').element.value).toBe('current')
    expect(wrapper!.text()).toContain('Symlink Name (created in /)')
    await field('link-target').setValue(' ./rel file ')
    await field('link-target').trigger('keydown', { key: 'Enter' })
    expect(wrapper!.emitted('submit')).toEqual([[{ target: './rel file', linkName: 'current.link' }]])
    await field('link-name').setValue('  ')
    expect(button('submit').element.disabled).toBe(true)
  })
})

describe('checksum', () => {
  it.each<[string, string | null]>([
    ['  ABC123  ', 'md5'],
    ['DEF456', 'sha256'],
    ['0000', 'mismatch'],
    ['   ', null],
  ])('%j gives %s', (text, verdict) => expect(checksumVerdict(text, 'abc123', 'def456')).toBe(verdict))

  it('asks for both digests and reports a SHA-256 match pasted in upper case with blanks', async () => {
    answer('sftp_calculate_remote_checksum', (args) => (args.algorithm === 'md5' ? 'aa11' : 'bb22cc'))
    await open(SftpChecksumModal, { target: 'remote', file: item('f'), sessionId: 's1' })
    expect(calls.filter((c) => c.cmd.includes('checksum')).map((c) => [c.cmd, c.args.algorithm, c.args.sessionId, c.args.path])).toEqual([
      ['sftp_calculate_remote_checksum', 'md5', 's1', '/srv/f'],
      ['sftp_calculate_remote_checksum', 'sha256', 's1', '/srv/f'],
    ])
    expect(wrapper!.findAll('[data-digest]').map((d) => d.text())).toEqual(['aa11', 'bb22cc'])
    await field('expected').setValue('  BB22CC ')
    expect(wrapper!.find('[data-verdict]').text()).toBe('Match! (SHA-256 checksum matched)')
  })

  it('shows the MD5 failure first and the SHA-256 one only without it', async () => {
    answer('sftp_calculate_local_checksum', (args) => {
      throw `${args.algorithm} denied`
    })
    await open(SftpChecksumModal, { target: 'local', file: item('f'), sessionId: null })
    expect(wrapper!.find('[data-checksum-error]').text()).toBe('MD5 failed: md5 denied')
    expect(wrapper!.findAll('[data-digest]').map((d) => d.text())).toEqual(['—', '—'])
  })
})

describe('delete confirmation', () => {
  it.each<[string, 'local' | 'remote', ReturnType<typeof item>[], string, boolean, boolean]>([
    ['a local folder', 'local', [item('d', true)], 'Delete Folder?', true, false],
    ['a remote folder', 'remote', [item('d', true)], 'Delete Folder?', true, true],
    ['a remote file', 'remote', [item('f')], 'Delete File?', false, false],
    ['three items', 'remote', [item('a'), item('b'), item('c', true)], 'Delete 3 Items?', true, true],
  ])('%s', async (_name, pane, files, title, warning, fastBox) => {
    await open(SftpDeleteConfirmModal, { target: { pane, files, sessionId: 's1' }, initialFastRm: false })
    expect(wrapper!.find('[data-dialog-title]').text()).toBe(title)
    expect(wrapper!.find('[data-recursive-warning]').exists()).toBe(warning)
    expect(wrapper!.find('[data-fast-rm]').exists()).toBe(fastBox)
    if (fastBox) await wrapper!.find('[data-fast-rm] input').setValue(true)
    await button('confirm').trigger('click')
    expect(wrapper!.emitted('confirm')).toEqual([[fastBox]])
    expect(button('confirm').text()).toBe(files.length === 1 ? 'Delete Permanently' : 'Delete All Selected')
  })
})

describe('permissions', () => {
  it.each([
    ['640', 0o640],
    ['0640', 0o640],
    [' 755 ', 0o755],
    ['9', null],
    ['75', null],
    ['7777', null],
    ['0999', null],
  ])('the text %j reads as %s', (text, mode) => expect(parsePermissionText(text)).toBe(mode))

  const boxes = () => wrapper!.findAll<HTMLInputElement>('[data-bit]').map((b) => (b.element.checked ? 1 : 0)).join('')

  it.each<[string, number, boolean, string, string, number]>([
    ['100644', 0o100644, false, '110100100', '-rw-r--r--', 0o644],
    ['0 for a folder', 0, true, '111101101', 'drwxr-xr-x', 0o755],
    ['0 for a file', 0, false, '110100100', '-rw-r--r--', 0o644],
    ['104755 without set-user-id', 0o104755, false, '111101101', '-rwxr-xr-x', 0o755],
  ])('opening with %s', async (_name, permissions, isDir, expectedBoxes, symbolic, sentMode) => {
    answer('sftp_set_permissions', () => null)
    await open(PermissionsModal, { sessionId: 's1', item: item('x', isDir, { permissions }) })
    expect(boxes()).toBe(expectedBoxes)
    expect(wrapper!.find('[data-symbolic]').text()).toBe(symbolic)
    await button('apply').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.cmd === 'sftp_set_permissions')?.args).toEqual({ sessionId: 's1', path: '/srv/x', permissions: sentMode, recursive: false, targetType: null })
    expect(wrapper!.find('[data-permissions-success]').text()).toBe('Permissions applied')
    expect(wrapper!.emitted('updated')).toHaveLength(1)
  })

  it('typing 640 ticks its boxes and shows 0640; an invalid text leaves the boxes and Apply sends them', async () => {
    answer('sftp_set_permissions', () => null)
    await open(PermissionsModal, { sessionId: 's1', item: item('x', false, { permissions: 0o644 }) })
    const numeric = field('numeric')
    await numeric.setValue('640')
    expect(boxes()).toBe('110100000')
    expect(numeric.element.value).toBe('0640')
    await numeric.setValue('7777')
    expect(boxes()).toBe('110100000')
    expect(numeric.element.value).toBe('7777')
    await button('apply').trigger('click')
    await flushPromises()
    expect(calls.at(-1)?.args.permissions).toBe(0o640)
  })

  it('a folder sent recursively for files only; reopening resets the recursion', async () => {
    answer('sftp_set_permissions', () => null)
    await open(PermissionsModal, { sessionId: 's1', item: item('d', true, { permissions: 0o40755 }) })
    await field('recursive').setValue(true)
    await wrapper!.find('[data-target-type="files"]').setValue(true)
    await wrapper!.find('[data-preset="600"]').trigger('click')
    await button('apply').trigger('click')
    await flushPromises()
    expect(calls.at(-1)?.args).toEqual({ sessionId: 's1', path: '/srv/d', permissions: 0o600, recursive: true, targetType: 'files' })
    await wrapper!.setProps({ item: item('e', true, { permissions: 0o40700 }) })
    expect(field('recursive').element.checked).toBe(false)
    expect(wrapper!.find('[data-target-type="files"]').exists()).toBe(false)
  })

  it('a failure shows the returned text and the dialog stays', async () => {
    answer('sftp_set_permissions', () => {
      throw "Session 's9' not found"
    })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open(PermissionsModal, { sessionId: 's9', item: item('x') })
    await button('apply').trigger('click')
    await flushPromises()
    expect(wrapper!.find('[data-permissions-error]').text()).toBe("Session 's9' not found")
    expect(wrapper!.emitted('close')).toBeUndefined()
    expect(error).toHaveBeenCalledWith('Failed to set permissions:', "Session 's9' not found")
    error.mockRestore()
  })
})

describe('focus on opening', () => {
  it('selects the name again 50 ms later, but never what was typed meanwhile', async () => {
    vi.useFakeTimers()
    try {
      await open(SftpRenameModal, { target: 'remote', initialName: 'a.txt', isDir: false })
      const el = field().element
      el.setSelectionRange(0, 0)
      vi.advanceTimersByTime(60)
      expect(el.value.slice(el.selectionStart!, el.selectionEnd!)).toBe('a')
      await wrapper!.setProps({ show: false })
      await wrapper!.setProps({ show: true })
      await flushPromises()
      const reopened = field().element
      await field().setValue('-')
      reopened.setSelectionRange(1, 1)
      vi.advanceTimersByTime(60)
      expect([reopened.selectionStart, reopened.selectionEnd]).toEqual([1, 1])
    } finally {
      vi.useRealTimers()
    }
  })
})
