// The built-in editor with the real code-editor widget and Vim bindings, against a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { EditorView } from '@codemirror/view'
import { getCM, Vim } from '@replit/codemirror-vim'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useSettingsStore } from '../stores/settings'
import FileEditorModal from './FileEditorModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>
let error: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  error = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  warn.mockRestore()
  error.mockRestore()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const files = new Map<string, string>()
function serveRemote() {
  answer('sftp_read_file_text', (args) => {
    const text = files.get(String(args.path))
    if (text === undefined) throw `Failed to open remote file '${args.path}': No such file`
    return text
  })
  answer('sftp_write_file_text', (args) => void files.set(String(args.path), String(args.content)))
}

async function open(props: Record<string, unknown> = {}, vim = false) {
  useSettingsStore().editorVimMode = vim
  wrapper = mount(FileEditorModal, {
    props: { show: true, sessionId: 's', target: 'remote', filePath: '/srv/a.txt', fileName: 'a.txt', ...props },
    attachTo: document.body,
  })
  await flushPromises()
  await nextTick()
  await flushPromises()
  return wrapper
}

const view = () => EditorView.findFromDOM(document.querySelector('.cm-editor') as HTMLElement)!
const text = () => view().state.doc.toString()
const type = (insert: string) => view().dispatch({ changes: { from: view().state.doc.length, insert } })
const ex = (command: string) => Vim.handleEx(getCM(view()) as never, command)
const writes = () => calls.filter((c) => c.cmd.startsWith('sftp_write')).map((c) => [c.args.path, c.args.content])

describe('FileEditorModal', () => {
  it('loads, shows the language and counts, marks changes by comparing texts, and saves the whole text', async () => {
    files.set('/srv/main.py', 'print(1)\n')
    serveRemote()
    const w = await open({ filePath: '/srv/main.py', fileName: 'main.py' })
    expect(text()).toBe('print(1)\n')
    expect(w.find('[data-language]').text()).toBe('Python')
    expect(w.text()).toContain('2 lines')
    expect(w.text()).toContain('9 chars')
    expect(w.find('[data-unsaved]').exists()).toBe(false)
    type('x')
    await nextTick()
    expect(w.find('[data-unsaved]').exists()).toBe(true)
    view().dispatch({ changes: { from: text().length - 1, to: text().length, insert: '' } })
    await nextTick()
    expect(w.find('[data-unsaved]').exists()).toBe(false)
    type('# done\n')
    await nextTick()
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(files.get('/srv/main.py')).toBe('print(1)\n# done\n')
    expect(w.find('[data-saved]').text()).toBe('✓ Saved successfully')
    expect(w.emitted('saved')).toHaveLength(1)
  })

  it.each([
    ['Dockerfile', 'Dockerfile'],
    ['notes', 'Plain Text'],
  ])('labels %s as %s', async (name, label) => {
    files.set(`/srv/${name}`, 'x')
    serveRemote()
    const w = await open({ filePath: `/srv/${name}`, fileName: name })
    expect(w.find('[data-language]').text()).toBe(label)
  })

  it('a slow earlier load never fills the editor under a later file, so a save cannot cross files', async () => {
    const first = deferred<string>()
    answer('sftp_read_file_text', (args) => (args.path === '/srv/one.txt' ? first.promise : 'text of two'))
    answer('sftp_write_file_text', () => null)
    const w = await open({ filePath: '/srv/one.txt', fileName: 'one.txt' })
    await w.setProps({ filePath: '/srv/two.txt', fileName: 'two.txt' })
    await flushPromises()
    await nextTick()
    await flushPromises()
    expect(text()).toBe('text of two')
    first.resolve('text of one')
    await flushPromises()
    expect(text()).toBe('text of two')
    type(' edited')
    await nextTick()
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(writes()).toEqual([['/srv/two.txt', 'text of two edited']])
  })

  it('a failed load of another file empties the editor: the earlier text is neither shown nor saved under the new name', async () => {
    files.set('/srv/one.txt', 'one')
    serveRemote()
    const w = await open({ filePath: '/srv/one.txt', fileName: 'one.txt' })
    await w.setProps({ filePath: '/srv/missing.txt', fileName: 'missing.txt' })
    await flushPromises()
    await nextTick()
    await flushPromises()
    expect(w.find('[data-error-strip]').text()).toBe("Failed to open remote file '/srv/missing.txt': No such file")
    expect(document.querySelector('.cm-editor')).toBeNull()
    expect(await (w.vm as unknown as { save(): Promise<boolean> }).save()).toBe(false)
    expect(writes()).toEqual([])
  })

  it('shows load errors as received and says so without a session', async () => {
    answer('sftp_read_file_text', () => {
      throw 'File exceeds 10 MB text editor limit'
    })
    let w = await open()
    expect(w.find('[data-error-strip]').text()).toBe('File exceeds 10 MB text editor limit')
    expect(document.querySelector('.cm-editor')).toBeNull()
    w.unmount()
    w = await open({ sessionId: null })
    expect(w.find('[data-error-strip]').text()).toBe('No active SSH session')
  })

  it('opens text whose bytes are not UTF-8 read-only with a notice and refuses to save it', async () => {
    answer('sftp_read_file_text', () => 'caf\uFFFD')
    answer('sftp_read_file_binary', () => [0x63, 0x61, 0x66, 0xe9])
    const w = await open()
    expect(w.find('[data-read-only]').exists()).toBe(true)
    expect(view().state.readOnly).toBe(true)
    expect(await (w.vm as unknown as { save(): Promise<boolean> }).save()).toBe(false)
    expect(writes()).toEqual([])
    expect(w.find('[data-action="save"]').attributes('disabled')).toBeDefined()
  })

  it('a U+FFFD that the file really holds stays editable', async () => {
    answer('sftp_read_file_text', () => 'caf\uFFFD')
    answer('sftp_read_file_binary', () => [0x63, 0x61, 0x66, 0xef, 0xbf, 0xbd])
    const w = await open()
    expect(w.find('[data-read-only]').exists()).toBe(false)
    expect(view().state.readOnly).toBe(false)
  })

  it('a failed save keeps the text dirty and can save again', async () => {
    files.set('/srv/a.txt', 'a')
    serveRemote()
    answer('sftp_write_file_text', () => {
      throw 'Permission denied'
    })
    const w = await open()
    type('b')
    await nextTick()
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-error-strip]').text()).toBe('Save failed: Permission denied')
    expect(w.find('[data-unsaved]').exists()).toBe(true)
    serveRemote()
    await w.find('[data-action="save"]').trigger('click')
    await flushPromises()
    expect(files.get('/srv/a.txt')).toBe('ab')
  })

  describe('Vim Ex commands', () => {
    it.each([
      [':w', ['w'], [['/srv/a.txt', 'ab']], 0, 0],
      [':write', ['write'], [['/srv/a.txt', 'ab']], 0, 0],
      [':wq', ['wq'], [['/srv/a.txt', 'ab']], 1, 0],
      [':x', ['x'], [['/srv/a.txt', 'ab']], 1, 0],
      [':q with changes, cancelled', ['q'], [], 0, 1],
      [':quit with changes, cancelled', ['quit'], [], 0, 1],
      [':q!', ['q!'], [], 1, 0],
    ])('%s', async (_, commands, written, closes, questions) => {
      files.set('/srv/a.txt', 'a')
      serveRemote()
      const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
      const w = await open({}, true)
      type('b')
      await nextTick()
      for (const command of commands) ex(command)
      await flushPromises()
      expect(writes()).toEqual(written)
      expect(w.emitted('close') ?? []).toHaveLength(closes)
      expect(confirm).toHaveBeenCalledTimes(questions)
    })

    it(':wq stays open when the save fails', async () => {
      files.set('/srv/a.txt', 'a')
      serveRemote()
      answer('sftp_write_file_text', () => {
        throw 'No space left on device'
      })
      const w = await open({}, true)
      type('b')
      await nextTick()
      ex('wq')
      await flushPromises()
      expect(w.emitted('close')).toBeUndefined()
      expect(w.find('[data-error-strip]').text()).toBe('Save failed: No space left on device')
    })

    it(':q without changes closes without asking', async () => {
      files.set('/srv/a.txt', 'a')
      serveRemote()
      const confirm = vi.spyOn(window, 'confirm')
      const w = await open({}, true)
      ex('q')
      expect(w.emitted('close')).toHaveLength(1)
      expect(confirm).not.toHaveBeenCalled()
    })
  })

  it('Escape with Vim on never closes; with Vim off it asks about unsaved changes', async () => {
    files.set('/srv/a.txt', 'a')
    serveRemote()
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true)
    const w = await open({}, true)
    type('b')
    await nextTick()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(w.emitted('close')).toBeUndefined()
    expect(w.find('[data-vim-mode]').text()).toBe('-- NORMAL --')
    useSettingsStore().editorVimMode = false
    await nextTick()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(confirm).toHaveBeenCalledWith('You have unsaved changes in this file. Are you sure you want to close without saving?')
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('asks before handing a changed remote file to the external editor', async () => {
    files.set('/srv/a.txt', 'a')
    serveRemote()
    answer('sftp_start_external_edit', (args) => ({ id: 'ext-1', session_id: args.sessionId, remote_path: args.remotePath, local_path: '/t', filename: 'a.txt', last_synced_at: 1, status: 'watching', error: null }))
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    const w = await open()
    type('b')
    await nextTick()
    await w.find('[data-action="open-elsewhere"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(calls.some((c) => c.cmd === 'sftp_start_external_edit')).toBe(false)
    confirm.mockReturnValue(true)
    await w.find('[data-action="open-elsewhere"]').trigger('click')
    await flushPromises()
    expect(calls.at(-1)).toMatchObject({ cmd: 'sftp_start_external_edit', args: { sessionId: 's', remotePath: '/srv/a.txt', preferredEditor: 'default' } })
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('a local file loads and saves through the local commands and opens in the default app', async () => {
    answer('sftp_read_local_file_text', () => 'local')
    answer('sftp_write_local_file_text', () => null)
    answer('sftp_open_in_default_app', () => null)
    const w = await open({ target: 'local', sessionId: null, filePath: '/home/u/n.txt', fileName: 'n.txt' })
    type('!')
    await nextTick()
    await w.find('[data-action="save"]').trigger('click')
    await w.find('[data-action="open-elsewhere"]').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.cmd).filter((c) => c.startsWith('sftp_'))).toEqual(['sftp_read_local_file_text', 'sftp_write_local_file_text', 'sftp_open_in_default_app'])
    expect(calls.find((c) => c.cmd === 'sftp_write_local_file_text')?.args).toEqual({ path: '/home/u/n.txt', content: 'local!' })
    expect(w.emitted('close')).toBeUndefined()
  })
})
