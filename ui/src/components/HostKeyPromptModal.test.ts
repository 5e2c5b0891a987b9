import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import HostKeyPromptModal from './HostKeyPromptModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const prompt = (n: number, status: 'unknown' | 'changed' = 'unknown', old: string | null = null) => ({
  request_id: `req-${n}`,
  host: `host${n}.example`,
  port: 2200 + n,
  algorithm: 'ssh-ed25519',
  fingerprint: `SHA256:new${n}`,
  status,
  old_fingerprint: old,
})

let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>

async function mountDialog() {
  wrapper = mount(HostKeyPromptModal, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

async function arrive(...prompts: ReturnType<typeof prompt>[]) {
  for (const p of prompts) emit('ssh:host_key_prompt', p)
  await flushPromises()
}

const dialog = () => wrapper!.find('[role="alertdialog"]')
const button = (which: 'accept' | 'decline') => wrapper!.find(`[data-host-key-action="${which}"]`)
const focusedAction = () => (document.activeElement as HTMLElement | null)?.getAttribute('data-host-key-action')
const responses = () => calls.filter((c) => c.cmd === 'ssh_host_key_respond').map((c) => c.args)
const squash = (text: string) => text.replace(/\s+/g, ' ').trim()

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  answer('ssh_host_key_respond', () => null)
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  warn.mockRestore()
  document.body.innerHTML = ''
})

describe('HostKeyPromptModal', () => {
  it('shows nothing until a question arrives', async () => {
    await mountDialog()
    expect(wrapper!.find('[data-dialog="host-key"]').exists()).toBe(false)
  })

  it('an unknown key: texts, the accept button focused, accepting answers true and closes', async () => {
    await mountDialog()
    await arrive(prompt(1))
    expect(dialog().attributes()).toMatchObject({ 'aria-modal': 'true', 'aria-labelledby': 'host-key-title' })
    expect(wrapper!.find('#host-key-title').text()).toBe('Unknown Host Key')
    expect(squash(wrapper!.find('[data-host-key-lead]').text())).toBe(
      'This is the first time you are connecting to host1.example:2201. Verify the fingerprint with your server administrator before continuing.',
    )
    expect(wrapper!.find('[data-host-key-fingerprint-label]').text()).toBe('Fingerprint (SHA256)')
    expect(wrapper!.find('[data-host-key-fingerprint]').text()).toBe('SHA256:new1')
    expect(wrapper!.find('[data-host-key-algorithm]').text()).toBe('ssh-ed25519')
    expect(wrapper!.find('[data-host-key-old]').exists()).toBe(false)
    expect(wrapper!.find('[data-host-key-waiting]').exists()).toBe(false)
    expect(button('accept').text()).toBe('Trust & Connect')
    expect(focusedAction()).toBe('accept')
    await button('accept').trigger('click')
    await flushPromises()
    expect(responses()).toEqual([{ requestId: 'req-1', accept: true }])
    expect(wrapper!.find('[data-dialog="host-key"]').exists()).toBe(false)
  })

  it('a changed key: its texts, the old fingerprint, Cancel focused so Enter declines', async () => {
    await mountDialog()
    await arrive(prompt(1, 'changed', 'SHA256:old1'))
    expect(wrapper!.find('#host-key-title').text()).toBe('Host Key Has Changed')
    expect(squash(wrapper!.find('[data-host-key-lead]').text())).toBe(
      'The key for host1.example:2201 does not match the one you trusted before. This can mean the server was reinstalled, or that someone is intercepting your connection.',
    )
    expect(wrapper!.find('[data-host-key-old]').text()).toBe('SHA256:old1')
    expect(wrapper!.find('[data-host-key-fingerprint-label]').text()).toBe('New fingerprint (SHA256)')
    expect(button('accept').text()).toBe('Replace Key & Connect')
    expect(focusedAction()).toBe('decline')
  })

  it('a changed key without an old fingerprint shows no old line', async () => {
    await mountDialog()
    await arrive(prompt(1, 'changed', null))
    expect(wrapper!.find('[data-host-key-old]').exists()).toBe(false)
  })

  it.each<[number, string | null]>([
    [1, null],
    [2, '1 more connection is waiting for a decision.'],
    [3, '2 more connections are waiting for a decision.'],
  ])('%i queued: waiting line %j', async (count, line) => {
    await mountDialog()
    await arrive(...Array.from({ length: count }, (_, i) => prompt(i + 1)))
    const waiting = wrapper!.find('[data-host-key-waiting]')
    expect(waiting.exists() ? waiting.text() : null).toBe(line)
  })

  it('prompts are answered in arrival order; the next one shows at once with the focus set again', async () => {
    await mountDialog()
    await arrive(prompt(1), prompt(2, 'changed', 'SHA256:old2'))
    expect(wrapper!.find('[data-host-key-fingerprint]').text()).toBe('SHA256:new1')
    await button('decline').trigger('click')
    await flushPromises()
    expect(wrapper!.find('[data-host-key-fingerprint]').text()).toBe('SHA256:new2')
    expect(wrapper!.find('[data-host-key-waiting]').exists()).toBe(false)
    expect(focusedAction()).toBe('decline')
    await button('accept').trigger('click')
    await flushPromises()
    expect(responses()).toEqual([
      { requestId: 'req-1', accept: false },
      { requestId: 'req-2', accept: true },
    ])
  })

  it('Escape inside the dialog declines and goes no further', async () => {
    await mountDialog()
    await arrive(prompt(1))
    const outside = vi.fn()
    document.body.addEventListener('keydown', outside)
    await button('accept').trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(responses()).toEqual([{ requestId: 'req-1', accept: false }])
    expect(outside).not.toHaveBeenCalled()
    document.body.removeEventListener('keydown', outside)
  })

  it('a failing respond still removes the prompt, with a warning', async () => {
    answer('ssh_host_key_respond', () => {
      throw 'no such request'
    })
    await mountDialog()
    await arrive(prompt(1), prompt(2))
    await button('accept').trigger('click')
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('Failed to deliver host key decision:', 'no such request')
    expect(wrapper!.find('[data-host-key-fingerprint]').text()).toBe('SHA256:new2')
  })

  it('stops listening when removed', async () => {
    await mountDialog()
    expect(listenerCount('ssh:host_key_prompt')).toBe(1)
    wrapper!.unmount()
    wrapper = null
    expect(listenerCount('ssh:host_key_prompt')).toBe(0)
  })
})
