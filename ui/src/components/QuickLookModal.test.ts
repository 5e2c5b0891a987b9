// The preview window against a scripted native side: loads guarded by their counter, object
// addresses released, text views built from escaped text, zoom and keys.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useSftpStore } from '../stores/sftp'
import QuickLookModal from './QuickLookModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

let wrapper: VueWrapper | null = null
let created: string[] = []
let revoked: string[] = []
let error: ReturnType<typeof vi.spyOn>

beforeEach(async () => {
  resetBridge()
  setActivePinia(createPinia())
  // The browser's store is alive before any preview opens; what it asks for when built is not the preview's.
  useSftpStore()
  await flushPromises()
  calls.length = 0
  created = []
  revoked = []
  let n = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = `blob:app://localhost/${++n}`
    created.push(url)
    return url
  })
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url: string) => void revoked.push(url))
  error = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const file = (name: string, size = 10) => ({ name, path: `/srv/${name}`, size })

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => (resolve = res))
  return { promise, resolve }
}

function open(name: string, props: Record<string, unknown> = {}) {
  wrapper = mount(QuickLookModal, {
    props: { show: true, file: file(name), target: 'remote', sessionId: 's', currentIndex: 0, totalCount: 3, ...props },
    attachTo: document.body,
  })
  return wrapper
}

const press = (key: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }))

describe('QuickLookModal', () => {
  it('pressing "next" quickly, with reads answered out of order, shows only the last file', async () => {
    const reads = new Map<string, ReturnType<typeof deferred<string>>>()
    answer('sftp_read_file_text', (args) => {
      const d = deferred<string>()
      reads.set(String(args.path), d)
      return d.promise
    })
    const w = open('a.txt')
    await w.setProps({ file: file('b.txt') })
    await w.setProps({ file: file('c.txt') })
    reads.get('/srv/c.txt')!.resolve('third')
    await flushPromises()
    reads.get('/srv/a.txt')!.resolve('first')
    reads.get('/srv/b.txt')!.resolve('second')
    await flushPromises()
    expect(w.find('[data-code]').text()).toBe('1third')
    expect(w.find('[data-loading]').exists()).toBe(false)
  })

  it('a late picture does not replace a later one, and every object address is released', async () => {
    const slow = deferred<number[]>()
    answer('sftp_read_file_binary', (args) => (args.path === '/srv/one.png' ? slow.promise : [1, 2, 3]))
    const w = open('one.png')
    await w.setProps({ file: file('two.png') })
    await flushPromises()
    expect(w.find('[data-preview-image]').attributes('src')).toBe('blob:app://localhost/1')
    slow.resolve([9])
    await flushPromises()
    expect(created).toEqual(['blob:app://localhost/1'])
    expect(w.find('[data-preview-image]').attributes('src')).toBe('blob:app://localhost/1')
    await w.setProps({ file: file('three.png') })
    await flushPromises()
    expect(revoked).toEqual(['blob:app://localhost/1'])
    await w.setProps({ show: false })
    expect(revoked).toEqual(['blob:app://localhost/1', 'blob:app://localhost/2'])
    await w.setProps({ show: true })
    await flushPromises()
    w.unmount()
    wrapper = null
    expect(revoked).toEqual(['blob:app://localhost/1', 'blob:app://localhost/2', 'blob:app://localhost/3'])
  })

  it('shows an SVG only as a picture from an object address, never as markup in the page', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>'
    answer('sftp_read_file_text', () => svg)
    let blob: Blob | null = null
    ;(URL.createObjectURL as unknown as ReturnType<typeof vi.fn>).mockImplementation((b: Blob) => {
      blob = b
      return 'blob:app://localhost/svg'
    })
    const w = open('logo.svg')
    await flushPromises()
    const img = w.find('[data-preview-image]')
    expect(img.element.tagName).toBe('IMG')
    expect(img.attributes('src')).toBe('blob:app://localhost/svg')
    expect(blob!.type).toBe('image/svg+xml')
    expect(document.querySelector('[data-dialog="quick-look"] svg, [data-dialog="quick-look"] script')).toBeNull()
    expect(calls.map((c) => c.cmd)).toEqual(['sftp_read_file_text'])
  })

  it('renders Markdown with HTML tags shown as text, and switches to the raw text', async () => {
    answer('sftp_read_file_text', () => '# Title\n| a | <script>alert(1)</script> |\n**bold** and *it*')
    const w = open('README.md')
    await flushPromises()
    const body = w.find('[data-markdown]')
    expect(body.find('h1').text()).toBe('Title')
    expect(body.find('script').exists()).toBe(false)
    expect(body.text()).toContain('| a | <script>alert(1)</script> |')
    expect(body.find('strong').text()).toBe('bold')
    expect(body.find('em').text()).toBe('it')
    await w.find('[data-action="raw"]').trigger('click')
    expect(w.find('pre').text()).toBe('# Title\n| a | <script>alert(1)</script> |\n**bold** and *it*')
    expect(w.find('[data-action="raw"]').text()).toBe('Preview')
  })

  it.each([
    ['{"a":"it\'s","b":[1,true]}', true, '{\n  "a": "it\'s",\n  "b": [\n    1,\n    true\n  ]\n}'],
    ['{"a": <b>x</b>}', false, '{"a": <b>x</b>}'],
  ])('JSON %j', async (source, parses, shown) => {
    answer('sftp_read_file_text', () => source)
    const w = open('data.json')
    await flushPromises()
    const view = w.find(parses ? '[data-json]' : '[data-json-raw]')
    expect(view.text()).toBe(shown)
    expect(view.find('b').exists()).toBe(false)
    expect(view.findAll('span').length > 0).toBe(parses)
  })

  it('shows load failures with their text, and says so without a session', async () => {
    answer('sftp_read_file_binary', () => {
      throw 'File exceeds 25 MB in-memory limit'
    })
    const w = open('big.mp4')
    await flushPromises()
    expect(w.find('[data-error]').text()).toBe('Failed to load previewFile exceeds 25 MB in-memory limit')
    await w.setProps({ sessionId: null, file: file('x.txt') })
    await flushPromises()
    expect(w.find('[data-error]').text()).toContain('No active SFTP session')
    expect(error).toHaveBeenCalledWith('Quick Look load error:', 'File exceeds 25 MB in-memory limit')
  })

  it('keeps zoom between 25 % and 400 %, and the counter reads 0 of n for a file not in the list', async () => {
    answer('sftp_read_file_binary', () => [1])
    const w = open('p.png', { currentIndex: -1, totalCount: 5 })
    await flushPromises()
    expect(w.find('[data-counter]').text()).toBe('0 of 5')
    for (let i = 0; i < 20; i++) await w.find('[title="Zoom in"]').trigger('click')
    expect(w.find('[data-zoom]').text()).toBe('400%')
    for (let i = 0; i < 20; i++) await w.find('[title="Zoom out"]').trigger('click')
    expect(w.find('[data-zoom]').text()).toBe('25%')
  })

  it('keys: arrows step, Enter opens the editor and closes, Space and Escape close', async () => {
    answer('sftp_read_file_text', () => 'x')
    const w = open('a.txt')
    await flushPromises()
    for (const key of ['ArrowUp', 'ArrowLeft', 'ArrowDown', 'ArrowRight']) press(key)
    expect(w.emitted('prev')).toHaveLength(2)
    expect(w.emitted('next')).toHaveLength(2)
    press('Enter')
    expect(w.emitted('open-editor')).toEqual([['remote', file('a.txt')]])
    press(' ')
    press('Escape')
    expect(w.emitted('update:show')).toEqual([[false], [false], [false]])
  })

  it('offers the binary panel for unknown kinds, with "Open with System" only for local files', async () => {
    answer('sftp_read_local_file_text', () => '\u0000\u0001')
    const w = open('blob.bin', { target: 'local', sessionId: null })
    await flushPromises()
    expect(w.find('[data-binary]').text()).toContain('Binary File')
    expect(w.find('[data-binary]').text()).toContain('Open with System')
    await w.setProps({ target: 'remote', sessionId: 's' })
    answer('sftp_read_file_text', () => 'x')
    await w.setProps({ file: file('other.bin') })
    await flushPromises()
    expect(w.find('[data-binary]').text()).not.toContain('Open with System')
  })
})
