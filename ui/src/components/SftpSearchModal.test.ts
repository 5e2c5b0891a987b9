import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import SftpSearchModal from './SftpSearchModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

let wrapper: VueWrapper | null = null

async function open(props: Record<string, unknown> = {}) {
  wrapper = mount(SftpSearchModal, { props: { show: true, sessionId: 'S', currentRemotePath: '/var/www', ...props }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function type(text: string) {
  await wrapper!.find('[data-search-query]').setValue(text)
}

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('SftpSearchModal', () => {
  it('sends the trimmed query with the dialog\'s settings and shows markup in hits as text', async () => {
    answer('sftp_search_remote', () => [
      { path: '/var/www/<i>x</i>.html', filename: '<i>x</i>.html', line_number: 3, line_content: 'say "<b>" and <b>bold</b>', is_dir: false },
    ])
    await open()
    expect((wrapper!.find('[data-search-folder]').element as HTMLInputElement).value).toBe('/var/www')
    await wrapper!.find('[data-search-type="content"]').trigger('click')
    await type('  <b>  ')
    await wrapper!.find('[data-search-query]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const sent = calls.find((c) => c.cmd === 'sftp_search_remote')!.args.query as Record<string, unknown>
    expect(sent).toMatchObject({ session_id: 'S', base_path: '/var/www', query: '<b>', search_type: 'content', case_sensitive: false, max_depth: 6, max_results: 200 })
    expect(String(sent.search_id)).toMatch(/^srch-\d+-[0-9a-z]{1,5}$/)

    const line = wrapper!.find('[data-hit-line]').element
    expect(line.textContent).toBe('say "<b>" and <b>bold</b>')
    // The query field still holds "  <b>  ": the blanks are part of what is marked, so nothing matches.
    expect(line.querySelectorAll('mark').length).toBe(0)
    expect(line.querySelectorAll('b, i').length).toBe(0)
    await type('<b>')
    expect([...wrapper!.find('[data-hit-line]').element.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['<b>', '<b>'])
    expect(wrapper!.find('[data-hit-line]').element.querySelectorAll('b').length).toBe(0)
    expect(wrapper!.find('[data-hit-name]').text()).toBe('<i>x</i>.html')
    expect(wrapper!.find('[data-hit-path]').text()).toBe('/var/www/<i>x</i>.html')
    expect(document.querySelectorAll('[data-search-hit] i').length).toBe(0)
    expect(wrapper!.find('[data-hit-line-number]').text()).toBe('Line 3')
  })

  it('a query of blanks keeps Search disabled and Enter does nothing', async () => {
    await open()
    await type('   ')
    expect(wrapper!.find('[data-action="search"]').attributes('disabled')).toBeDefined()
    await wrapper!.find('[data-search-query]').trigger('keydown', { key: 'Enter' })
    expect(calls.filter((c) => c.cmd === 'sftp_search_remote')).toHaveLength(0)
  })

  it('Stop cancels the running search and keeps the hits found before the stop, without an error', async () => {
    let finish: (value: unknown) => void = () => {}
    answer('sftp_search_remote', () => new Promise((resolve) => (finish = resolve)))
    answer('sftp_cancel_search', () => null)
    await open()
    await type('main.c')
    await wrapper!.find('[data-action="search"]').trigger('click')
    await flushPromises()
    const id = (calls.find((c) => c.cmd === 'sftp_search_remote')!.args.query as { search_id: string }).search_id
    await wrapper!.find('[data-action="stop-search"]').trigger('click')
    await flushPromises()
    expect(calls.find((c) => c.cmd === 'sftp_cancel_search')?.args).toEqual({ searchId: id })
    finish(Array.from({ length: 12 }, (_, i) => ({ path: `/a/${i}.c`, filename: `${i}.c`, line_number: null, line_content: null, is_dir: false })))
    await flushPromises()
    expect(wrapper!.find('[data-search-stopped]').text()).toContain('Showing 12 matches found before stopping.')
    expect(wrapper!.findAll('[data-search-hit]')).toHaveLength(12)
    expect(wrapper!.find('[data-search-error]').exists()).toBe(false)
  })

  it('a folder hit navigates and closes; Go to folder opens the parent ("/" below the root)', async () => {
    answer('sftp_search_remote', () => [
      { path: '/etc/nginx', filename: 'nginx', line_number: null, line_content: null, is_dir: true },
      { path: '/hosts', filename: 'hosts', line_number: null, line_content: null, is_dir: false },
    ])
    await open({ currentRemotePath: '' })
    expect((wrapper!.find('[data-search-folder]').element as HTMLInputElement).value).toBe('/')
    await type('n')
    await wrapper!.find('[data-action="search"]').trigger('click')
    await flushPromises()
    const hits = wrapper!.findAll('[data-search-hit]')
    await hits[0].trigger('click')
    await hits[1].find('[data-action="go-to-folder"]').trigger('click')
    expect(wrapper!.emitted('navigateTo')).toEqual([['/etc/nginx'], ['/']])
    expect(wrapper!.emitted('close')).toHaveLength(2)
  })
})
