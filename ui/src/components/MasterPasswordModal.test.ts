// The master-password dialog over the real vault store (WebCrypto) and the fake bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useVaultStore } from '../stores/vault'
import MasterPasswordModal from './MasterPasswordModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)
// Every vault key takes 100000 rounds of key derivation: slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 })
const until = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 30_000, interval: 10 })

let file: string | null
let wrapper: VueWrapper | null = null

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  file = null
  answer('vault_load_file', () => file)
  answer('vault_save_file', ({ content }) => {
    file = content as string
    return null
  })
  answer('vault_delete_file', () => {
    file = null
    return null
  })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
})

function open() {
  wrapper = mount(MasterPasswordModal, { attachTo: document.body })
  return wrapper
}

const dialog = () => wrapper!.find('[data-dialog="master-password"]')
const errorText = () => wrapper!.find('[data-error]').exists() ? wrapper!.find('[data-error]').text() : null
const saves = () => calls.filter((call) => call.cmd === 'vault_save_file').length

async function fill(fields: Partial<Record<'current' | 'password' | 'confirm', string>>) {
  for (const [name, value] of Object.entries(fields)) await wrapper!.find(`[data-field="${name}"]`).setValue(value)
}

async function submit() {
  await wrapper!.find('form').trigger('submit')
  await until(async () => {
    await flushPromises()
    expect(wrapper!.find('[data-action="submit"] .animate-spin').exists()).toBe(false)
  })
}

async function withVault(password: string) {
  const vault = useVaultStore()
  await vault.setupMasterPassword(password)
  vault.lock()
  return vault
}

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))

describe('MasterPasswordModal', () => {
  it('is shown exactly while the store asks, with the texts of its mode', async () => {
    const vault = useVaultStore()
    open()
    expect(dialog().exists()).toBe(false)
    const answered = vault.promptUnlock()
    await flushPromises()
    expect(dialog().attributes('data-mode')).toBe('setup')
    expect(wrapper!.find('h2').text()).toBe('Create Master Password')
    expect(wrapper!.find('[data-field="password"]').attributes('placeholder')).toBe('Choose a strong master password')
    expect(wrapper!.find('[data-action="submit"]').text()).toBe('Set Master Password')
    expect(wrapper!.find('[data-action="forgot"]').exists()).toBe(false)
    await dialog().trigger('click')
    expect(await answered).toBe(false)
    await flushPromises()
    expect(dialog().exists()).toBe(false)
  })

  it.each<[string, 'setup' | 'change', Record<string, string>, string]>([
    ['setup: 3 characters', 'setup', { password: 'abc', confirm: 'abc' }, 'Master password must be at least 4 characters long'],
    ['setup: empty', 'setup', {}, 'Master password must be at least 4 characters long'],
    ['setup: confirmation differs', 'setup', { password: 'abcd', confirm: 'abce' }, 'Passwords do not match'],
    ['change: no current password', 'change', { password: 'abcd', confirm: 'abcd' }, 'Please enter your current master password'],
    ['change: 3 characters', 'change', { current: 'old-pass', password: 'abc', confirm: 'abc' }, 'New master password must be at least 4 characters long'],
    ['change: confirmation differs', 'change', { current: 'old-pass', password: 'abcd', confirm: 'abcx' }, 'New passwords do not match'],
    ['change: wrong current password', 'change', { current: 'nope', password: 'abcd', confirm: 'abcd' }, 'Incorrect current master password'],
  ])('%s is refused with its message, the dialog stays open, nothing is saved', async (_name, mode, fields, message) => {
    const vault = mode === 'change' ? await withVault('old-pass') : useVaultStore()
    const before = saves()
    open()
    vault.modalMode = mode
    vault.showModal = true
    await flushPromises()
    await fill(fields)
    await submit()
    expect(errorText()).toBe(message)
    expect(dialog().exists()).toBe(true)
    expect(saves()).toBe(before)
  })

  it('unlock: empty keeps the callers waiting, a wrong password may be retried, the right one answers true', async () => {
    const vault = await withVault('right-pass')
    open()
    let answer: boolean | undefined
    void vault.promptUnlock().then((value) => (answer = value))
    await flushPromises()
    expect(wrapper!.find('h2').text()).toBe('Unlock Password Vault')
    await submit()
    expect(errorText()).toBe('Please enter your master password')
    expect(answer).toBeUndefined()
    await fill({ password: 'wrong-pass' })
    await submit()
    expect([errorText(), vault.isUnlocked, answer]).toEqual(['Incorrect master password', false, undefined])
    await fill({ password: 'right-pass' })
    await submit()
    expect([answer, vault.isUnlocked, dialog().exists()]).toEqual([true, true, false])
  })

  it('change from Settings (no waiting callers): success re-keys the vault and closes', async () => {
    const vault = await withVault('old-pass')
    open()
    vault.modalMode = 'change'
    vault.showModal = true
    await flushPromises()
    expect(wrapper!.find('[data-field="current"]').attributes('placeholder')).toBe('Current master password')
    await fill({ current: 'old-pass', password: 'new-pass', confirm: 'new-pass' })
    await submit()
    expect(dialog().exists()).toBe(false)
    vault.lock()
    expect(await vault.unlock('new-pass')).toBe(true)
  })

  it('Escape hides the reset panel first, then cancels every waiting caller', async () => {
    const vault = await withVault('right-pass')
    open()
    const answers = Promise.all([vault.promptUnlock(), vault.promptUnlock()])
    await flushPromises()
    await wrapper!.find('[data-action="forgot"]').trigger('click')
    expect(wrapper!.find('[data-reset-panel]').text()).toContain('Reset Master Password Vault?')
    expect(wrapper!.find('[data-action="submit"]').attributes('disabled')).toBeDefined()
    escape()
    await flushPromises()
    expect([wrapper!.find('[data-reset-panel]').exists(), dialog().exists()]).toEqual([false, true])
    escape()
    expect(await answers).toEqual([false, false])
  })

  it('reset: the waiting callers now wait for the new master password', async () => {
    const vault = await withVault('forgotten')
    open()
    const answered = vault.promptUnlock()
    await flushPromises()
    await fill({ password: 'typed' })
    await wrapper!.find('[data-action="forgot"]').trigger('click')
    await wrapper!.find('[data-action="confirm-reset"]').trigger('click')
    await until(() => expect(vault.modalMode).toBe('setup'))
    await flushPromises()
    expect([file, vault.isInitialized, wrapper!.find('[data-reset-panel]').exists()]).toEqual([null, false, false])
    expect((wrapper!.find('[data-field="password"]').element as HTMLInputElement).value).toBe('')
    await fill({ password: 'fresh-pass', confirm: 'fresh-pass' })
    await submit()
    expect(await answered).toBe(true)
    expect(vault.isUnlocked).toBe(true)
  })

  it('a failed reset shows its message and keeps the panel and the mode', async () => {
    const vault = await withVault('forgotten')
    answer('vault_delete_file', () => {
      throw 'Permission denied'
    })
    open()
    void vault.promptUnlock()
    await flushPromises()
    await wrapper!.find('[data-action="forgot"]').trigger('click')
    await wrapper!.find('[data-action="confirm-reset"]').trigger('click')
    await until(() => expect(errorText()).toBe('Failed to reset vault'))
    expect([vault.modalMode, wrapper!.find('[data-reset-panel]').exists()]).toEqual(['unlock', true])
  })

  it('a failed set-up save shows the native text and keeps the dialog open', async () => {
    answer('vault_save_file', () => {
      throw 'Failed to write temporary file: disk full'
    })
    const vault = useVaultStore()
    open()
    void vault.promptUnlock()
    await flushPromises()
    await fill({ password: 'abcd', confirm: 'abcd' })
    await submit()
    expect([errorText(), dialog().exists(), vault.isInitialized]).toEqual(['Failed to write temporary file: disk full', true, false])
  })
})
