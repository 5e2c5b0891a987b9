// The Settings dialog's frame: which tab shows, what closes it, and the shortcut recorder, over the
// real preferences store and the fake bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick } from 'vue'
import { answer, resetBridge } from '../testing/fakeBridge'
import { defaultKeymaps } from '../lib/keymap'
import { useSettingsStore } from '../stores/settings'
import SettingsModal from './SettingsModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

// The dialog as the shell owns it: created while the store says open, closed through the store.
const Host = defineComponent({
  setup() {
    const settings = useSettingsStore()
    return () =>
      settings.isSettingsModalOpen
        ? h(SettingsModal, { initialTab: settings.settingsModalTab, onClose: () => settings.closeSettings() })
        : null
  },
})

let wrapper: VueWrapper | null = null

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  answer('get_system_fonts', () => [])
  setActivePinia(createPinia())
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
})

async function openHost(tab?: Parameters<ReturnType<typeof useSettingsStore>['openSettings']>[0]) {
  const settings = useSettingsStore()
  if (!wrapper) wrapper = mount(Host, { attachTo: document.body })
  settings.openSettings(tab)
  await flushPromises()
  return settings
}

const isOpen = () => !!document.querySelector('[data-dialog="settings"]')
const shownTab = () => document.querySelector('[data-settings-tab].font-semibold')?.getAttribute('data-settings-tab')
const shownBody = () => document.querySelector('[data-tab-body]')?.getAttribute('data-tab-body')

function press(init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  window.dispatchEvent(event)
  return event
}

async function click(selector: string) {
  const element = document.querySelector(selector) as HTMLElement | null
  if (!element) throw new Error(`nothing matches ${selector}`)
  element.click()
  await flushPromises()
}

describe('which tab shows', () => {
  it('opens on Transfers the first time, then on the tab last shown', async () => {
    const settings = await openHost()
    expect([shownTab(), shownBody()]).toEqual(['transfers', 'transfers'])
    await click('[data-settings-tab="themes"]')
    expect(settings.settingsModalTab).toBe('themes')
    await click('[data-action="settings-done"]')
    expect(isOpen()).toBe(false)
    await openHost()
    expect([shownTab(), shownBody()]).toEqual(['themes', 'themes'])
  })

  it('openSettings with a tab switches the open dialog to it', async () => {
    const settings = await openHost()
    settings.openSettings('keymap')
    await flushPromises()
    expect([shownTab(), shownBody()]).toEqual(['keymap', 'keymap'])
  })

  it('follows a new initialTab and falls back to themes for an empty one', async () => {
    wrapper = mount(SettingsModal, { props: { initialTab: '' }, attachTo: document.body })
    await flushPromises()
    expect(shownTab()).toBe('themes')
    await wrapper.setProps({ initialTab: 'about' })
    expect(shownTab()).toBe('about')
    await wrapper.setProps({ initialTab: '' })
    expect(shownTab()).toBe('about')
  })

  it('asks for the installed fonts when created, and again whenever it is shown', async () => {
    let asked = 0
    answer('get_system_fonts', () => {
      asked += 1
      return []
    })
    wrapper = mount(SettingsModal, { props: { show: true }, attachTo: document.body })
    await flushPromises()
    const afterCreate = asked
    expect(afterCreate).toBeGreaterThan(0)
    await wrapper.setProps({ show: false })
    expect(isOpen()).toBe(false)
    await wrapper.setProps({ show: true })
    await flushPromises()
    expect(asked).toBe(afterCreate + 1)
  })
})

describe('closing', () => {
  it.each([
    ['Escape', { key: 'Escape' }, true],
    ['Ctrl+,', { key: ',', ctrlKey: true }, true],
    ['Cmd+, by its code', { key: 'x', code: 'Comma', metaKey: true }, true],
    ['Ctrl+Shift+,', { key: '<', code: 'Comma', ctrlKey: true, shiftKey: true }, true],
    ['Ctrl+Alt+,', { key: ',', ctrlKey: true, altKey: true }, true],
    [', alone', { key: ',', code: 'Comma' }, false],
    ['Ctrl+.', { key: '.', code: 'Period', ctrlKey: true }, false],
    ['a letter', { key: 'a', code: 'KeyA' }, false],
  ])('%s closes: %s', async (_name, init, closes) => {
    await openHost('protocols')
    const event = press(init)
    await flushPromises()
    expect(isOpen()).toBe(!closes)
    expect(event.defaultPrevented).toBe(closes)
  })

  it.each([
    ['the backdrop', '[data-dialog="settings"]', true],
    ['the close button', '[data-action="close-settings"]', true],
    ['Done', '[data-action="settings-done"]', true],
    ['the card', '[data-settings-card]', false],
    ['a tab button', '[data-settings-tab="about"]', false],
  ])('a click on %s closes: %s', async (_name, selector, closes) => {
    await openHost('about')
    await click(selector)
    expect(isOpen()).toBe(!closes)
  })

  it('removes its key listener when it is destroyed', async () => {
    const added = vi.spyOn(window, 'addEventListener')
    const removed = vi.spyOn(window, 'removeEventListener')
    wrapper = mount(SettingsModal, { attachTo: document.body })
    const listener = added.mock.calls.find(([type, , capture]) => type === 'keydown' && capture === true)?.[1]
    expect(listener).toBeTypeOf('function')
    wrapper.unmount()
    wrapper = null
    expect(removed).toHaveBeenCalledWith('keydown', listener, true)
  })
})

describe('recording a shortcut', () => {
  const row = (id: string) => document.querySelector(`[data-keymap-action="${id}"]`) as HTMLElement
  const hint = () => document.querySelector('[data-recording-hint]')?.textContent?.trim() ?? null
  const caps = (id: string) => [...row(id).querySelectorAll('kbd')].map((kbd) => kbd.textContent)

  async function startRecording(id: string) {
    const settings = await openHost('keymap')
    ;(row(id).querySelector('[data-action="record-shortcut"]') as HTMLElement).click()
    await nextTick()
    return settings
  }

  it('Escape stops the recording without storing and does not close; a second Escape closes', async () => {
    const settings = await startRecording('refresh')
    expect(hint()).toBe('Press keys...')
    press({ key: 'Escape', code: 'Escape' })
    await flushPromises()
    expect(isOpen()).toBe(true)
    expect(hint()).toBeNull()
    expect(settings.keymaps.refresh).toBe('F5')
    press({ key: 'Escape', code: 'Escape' })
    await flushPromises()
    expect(isOpen()).toBe(false)
  })

  it('a modifier held alone shows the hint and goes on; the next key stores the digit, not its sign', async () => {
    const settings = await startRecording('newFolder')
    press({ key: 'Control', code: 'ControlLeft', ctrlKey: true })
    press({ key: 'Shift', code: 'ShiftLeft', ctrlKey: true, shiftKey: true })
    await nextTick()
    expect(hint()).toBe('Ctrl+Shift+...')
    expect(settings.keymaps.newFolder).toBe('F7')
    const event = press({ key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true })
    await flushPromises()
    expect(event.defaultPrevented).toBe(true)
    expect(settings.keymaps.newFolder).toBe('Ctrl+Shift+1')
    expect(hint()).toBeNull()
    expect(caps('newFolder')).toEqual(['Ctrl', 'Shift', '1'])
  })

  it.each([
    ['Ctrl+,', { key: ',', code: 'Comma', ctrlKey: true }, 'Ctrl+,'],
    ['Ctrl+Shift+P', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+P'],
  ])('the closing keys are recorded while recording (%s) and the dialog stays open', async (_name, init, stored) => {
    const settings = await startRecording('navUp')
    press(init)
    await flushPromises()
    expect(settings.keymaps.navUp).toBe(stored)
    expect(isOpen()).toBe(true)
  })

  it('goes on while another tab is shown, and moves to another row on its Edit', async () => {
    const settings = await startRecording('refresh')
    ;(row('newFolder').querySelector('[data-action="record-shortcut"]') as HTMLElement).click()
    await nextTick()
    expect(row('refresh').querySelector('[data-recording-hint]')).toBeNull()
    expect(row('newFolder').querySelector('[data-recording-hint]')).not.toBeNull()
    await click('[data-settings-tab="about"]')
    press({ key: 'F9', code: 'F9' })
    await flushPromises()
    expect(settings.keymaps.newFolder).toBe('F9')
    expect(settings.keymaps.refresh).toBe('F5')
    // Stopped: the next key is the dialog's again.
    press({ key: 'Escape' })
    await flushPromises()
    expect(isOpen()).toBe(false)
  })

  it('stops when the dialog closes: later keys are not recorded', async () => {
    const settings = await startRecording('refresh')
    settings.closeSettings()
    await flushPromises()
    press({ key: 'F9', code: 'F9' })
    expect(settings.keymaps.refresh).toBe('F5')
  })

  it('stores a shortcut another action has, and shows reset on every changed row', async () => {
    const settings = await startRecording('newFolder')
    press({ key: 'F8', code: 'F8' })
    await flushPromises()
    ;(row('refresh').querySelector('[data-action="record-shortcut"]') as HTMLElement).click()
    await nextTick()
    press({ key: 'F8', code: 'F8' })
    await flushPromises()
    expect([settings.keymaps.newFolder, settings.keymaps.refresh, settings.keymaps.deleteFiles]).toEqual(['F8', 'F8', 'F8'])
    const withReset = [...document.querySelectorAll('[data-keymap-action]')]
      .filter((element) => element.querySelector('[data-action="reset-shortcut"]'))
      .map((element) => element.getAttribute('data-keymap-action'))
    expect(withReset).toEqual(['refresh', 'newFolder'])
    ;(row('refresh').querySelector('[data-action="reset-shortcut"]') as HTMLElement).click()
    await nextTick()
    expect(settings.keymaps.refresh).toBe(defaultKeymaps.refresh)
  })

  it('marks the preset that matches every shortcut, none after a change, Modern again after Reset Defaults', async () => {
    const marked = () => [...document.querySelectorAll('[data-keymap-preset][data-active]')].map((e) => e.getAttribute('data-keymap-preset'))
    await openHost('keymap')
    expect(marked()).toEqual(['default'])
    await click('[data-keymap-preset="function"]')
    expect(marked()).toEqual(['function'])
    ;(row('refresh').querySelector('[data-action="record-shortcut"]') as HTMLElement).click()
    await nextTick()
    press({ key: 'F9', code: 'F9' })
    await flushPromises()
    expect(marked()).toEqual([])
    await click('[data-action="reset-all-shortcuts"]')
    expect(marked()).toEqual(['default'])
  })
})
