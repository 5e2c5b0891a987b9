// The Settings dialog's tabs over the real stores and the fake bridge: themes, fonts, transfers,
// vault, developer and about.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useSettingsStore, type SettingsTab, type SystemFont } from '../stores/settings'
import { useSftpStore } from '../stores/sftp'
import { useThemeStore } from '../stores/theme'
import { useVaultStore } from '../stores/vault'
import { useDirWatcherStore, type DirWatcherPairing } from '../stores/dirWatcher'
import SettingsModal from './SettingsModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

let wrapper: VueWrapper
let warn: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  answer('get_system_fonts', () => [])
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function open(tab: SettingsTab) {
  wrapper = mount(SettingsModal, { props: { initialTab: tab }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const find = (selector: string) => wrapper.find(selector)
const texts = (selector: string) => wrapper.findAll(selector).map((element) => element.text())

const THEME = (name: string) =>
  JSON.stringify({
    name,
    ui: { bgApp: '#101010', bgHeader: '#151515', bgCard: '#202020', bgPane: '#181818', border: '#303030', textMain: '#eeeeee', accent: '#ff0080' },
    terminal: { background: '#000000', foreground: '#ffffff', cursor: '#ff0080', green: '#00ff00' },
  })

describe('themes tab', () => {
  it.each([
    ['a theme text', () => THEME('Ocean'), '✅ Theme "Ocean" loaded successfully!', false],
    ['null (cancelled)', () => null, null, false],
    ['an empty text', () => '', null, true],
    [
      'a failure',
      () => {
        throw 'no portal'
      },
      null,
      true,
    ],
  ])('Load JSON File with %s from the native dialog', async (_name, reply, banner, pageChooser) => {
    answer('pick_and_read_file', reply)
    const chooser = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {})
    await open('themes')
    await find('[data-action="load-theme"]').trigger('click')
    await flushPromises()
    expect(calls.find((call) => call.cmd === 'pick_and_read_file')?.args).toEqual({ filterName: 'JSON Files (*.json)', filterExt: 'json' })
    expect(find('[data-banner]').exists() ? find('[data-banner]').text() : null).toBe(banner)
    expect(chooser).toHaveBeenCalledTimes(pageChooser ? 1 : 0)
    const fellBack = warn.mock.calls.some(([text]) => text === 'Native file picker failed or unavailable, falling back to file input:')
    expect(fellBack).toBe(_name === 'a failure')
    if (banner) {
      const theme = useThemeStore()
      expect(theme.currentTheme.name).toBe('Ocean')
      expect(find(`[data-theme-id="${theme.currentThemeId}"]`).text()).toContain('Custom JSON')
    }
  })

  it('the page chooser imports the picked file and clears its selection for the next pick', async () => {
    answer('pick_and_read_file', () => '')
    vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => {})
    await open('themes')
    await find('[data-action="load-theme"]').trigger('click')
    await flushPromises()
    const input = find('[data-field="theme-file"]').element as HTMLInputElement
    const file = new File([THEME('Picked')], 'picked.json', { type: 'application/json' })
    Object.defineProperty(input, 'files', { value: [file], configurable: true })
    await find('[data-field="theme-file"]').trigger('change')
    await vi.waitFor(() => expect(useThemeStore().currentTheme.name).toBe('Picked'))
    expect(input.value).toBe('')
  })

  it('a failed paste keeps the dialog open with the text; a good one closes it and empties the text', async () => {
    await open('themes')
    await find('[data-action="paste-theme"]').trigger('click')
    await find('[data-field="paste-text"]').setValue('{"name": "Broken"')
    await find('[data-action="import-paste"]').trigger('click')
    expect(find('[data-dialog="paste-theme"]').exists()).toBe(true)
    expect((find('[data-field="paste-text"]').element as HTMLTextAreaElement).value).toBe('{"name": "Broken"')
    expect(find('[data-banner="error"]').text()).toMatch(/^⚠️ Failed to parse JSON/)
    // Cancel keeps the text for the next opening.
    await find('[data-action="cancel-paste"]').trigger('click')
    await find('[data-action="paste-theme"]').trigger('click')
    expect((find('[data-field="paste-text"]').element as HTMLTextAreaElement).value).toBe('{"name": "Broken"')
    await find('[data-field="paste-text"]').setValue(THEME('Pasted'))
    await find('[data-action="import-paste"]').trigger('click')
    expect(find('[data-dialog="paste-theme"]').exists()).toBe(false)
    await find('[data-action="paste-theme"]').trigger('click')
    expect((find('[data-field="paste-text"]').element as HTMLTextAreaElement).value).toBe('')
  })

  it('deleting the current imported theme makes "default" current without selecting the deleted card', async () => {
    const theme = useThemeStore()
    theme.importThemeFromJson(THEME('Gone'))
    const id = theme.currentThemeId
    await open('themes')
    await find(`[data-theme-id="${id}"] [data-action="delete-theme"]`).trigger('click')
    expect(theme.currentThemeId).toBe('default')
    expect(find(`[data-theme-id="${id}"]`).exists()).toBe(false)
    expect(find('[data-theme-id="default"][data-current]').exists()).toBe(true)
  })

  it('a cancelled export shows nothing; a saved one shows where it went', async () => {
    let path: string | null = null
    answer('save_file_dialog', () => path)
    await open('themes')
    await find('[data-action="export-current-theme"]').trigger('click')
    await flushPromises()
    expect(find('[data-banner]').exists()).toBe(false)
    path = '/home/u/default.json'
    await find('[data-theme-id="nord"] [data-action="export-theme"]').trigger('click')
    await flushPromises()
    expect(find('[data-banner="success"]').text()).toContain('/home/u/default.json')
    expect(useThemeStore().currentThemeId).toBe('default')
  })
})

describe('fonts tab', () => {
  const fonts = (count: number): SystemFont[] =>
    Array.from({ length: count }, (_, i) => ({ name: i === 0 ? 'Fira Code' : `Family ${i}`, is_monospace: i % 2 === 0 }))

  it.each([
    [15, false],
    [16, true],
  ])('with %i installed fonts the search box shows: %s', async (count, shown) => {
    answer('get_system_fonts', () => fonts(count))
    await open('appearance')
    expect(wrapper.findAll('[data-font-search]').length).toBe(shown ? 2 : 0)
    expect(texts('[data-font-count]')).toEqual([`(${count} available)`, `(${count} available)`])
  })

  it('without installed fonts offers the presets and no count', async () => {
    await open('appearance')
    expect(find('[data-font-count]').exists()).toBe(false)
    expect(texts('[data-font-picker="terminal"] [data-option="preset"]')).toContain('Fira Code')
  })

  it('picking Fira Code stores it quoted as monospace; a typed family shows as Current in the list', async () => {
    answer('get_system_fonts', () => fonts(16))
    const settings = useSettingsStore()
    await open('appearance')
    const select = find('[data-font-picker="terminal"] [data-field="font-select"]')
    await select.setValue('Fira Code')
    expect(settings.terminalFontFamily).toBe('"Fira Code", monospace')
    await select.setValue('Family 1')
    expect(settings.terminalFontFamily).toBe('"Family 1", sans-serif')

    await find('[data-font-picker="terminal"] [data-action="font-mode"]').trigger('click')
    await find('[data-font-picker="terminal"] [data-field="font-text"]').setValue("'Typed Face', monospace")
    expect(settings.terminalFontFamily).toBe("'Typed Face', monospace")
    await find('[data-font-picker="terminal"] [data-action="font-mode"]').trigger('click')
    expect(find('[data-font-picker="terminal"] [data-option="current"]').text()).toBe('Current: Typed Face')
  })

  it('the search narrows the groups of its own picker only', async () => {
    answer('get_system_fonts', () => fonts(16))
    await open('appearance')
    await find('[data-font-picker="browser"] [data-field="font-query"]').setValue(' FIRA ')
    const options = (picker: string) => wrapper.findAll(`[data-font-picker="${picker}"] optgroup option`).length
    expect(options('browser')).toBe(1)
    expect(options('terminal')).toBe(16)
  })

  it('Relaxed widens the preview rows at once; Reset brings back 12 px and Normal', async () => {
    const settings = useSettingsStore()
    await open('appearance')
    const padding = () => (find('[data-preview-row]').element as HTMLElement).style.padding
    expect(padding()).toBe('2px 8px')
    await wrapper.findAll('[data-choice="browser-density"] button').find((b) => b.text() === 'Relaxed')!.trigger('click')
    await wrapper.findAll('[data-choice="browser-font-size"] button').find((b) => b.text() === '14px')!.trigger('click')
    expect([padding(), settings.browserRowDensity, settings.browserFontSize]).toEqual(['4px 10px', 'relaxed', 14])
    await find('[data-action="reset-browser-font"]').trigger('click')
    expect([padding(), settings.browserRowDensity, settings.browserFontSize]).toEqual(['2px 8px', 'normal', 12])
  })
})

describe('transfers tab', () => {
  it.each([
    [1, '1 connection'],
    [2, '2 connections'],
    [10, '10 connections'],
  ])('the slider at %i reads "%s"', async (value, label) => {
    await open('transfers')
    await find('[data-field="max-transfers"]').setValue(String(value))
    expect(useSftpStore().maxSimultaneousTransfers).toBe(value)
    expect(find('[data-value="connections"]').text()).toBe(label)
  })

  async function withFilterOn() {
    const settings = useSettingsStore()
    settings.enableTransferIgnoreFilter = true
    await open('transfers')
    return settings
  }

  it('offers the nine presets missing from the default list', async () => {
    await withFilterOn()
    expect(texts('[data-ignore-preset]')).toEqual(['dist', 'build', '.next', '.nuxt', 'target', 'vendor', '.venv', 'coverage', '*.bak'])
  })

  it('refuses Node_Modules while node_modules is listed, keeps the text and drops the message after 3 s', async () => {
    vi.useFakeTimers()
    const settings = await withFilterOn()
    const before = [...settings.transferIgnorePatterns]
    await find('[data-field="ignore-pattern"]').setValue('Node_Modules')
    await find('[data-action="add-pattern"]').trigger('click')
    expect(find('[data-ignore-error]').text()).toBe('Pattern "Node_Modules" is already in the list.')
    expect((find('[data-field="ignore-pattern"]').element as HTMLInputElement).value).toBe('Node_Modules')
    expect(settings.transferIgnorePatterns).toEqual(before)
    await vi.advanceTimersByTimeAsync(2900)
    expect(find('[data-ignore-error]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(200)
    expect(find('[data-ignore-error]').exists()).toBe(false)
  })

  it('stores " logs " trimmed on Enter and empties the box; a blank text adds nothing', async () => {
    const settings = await withFilterOn()
    const count = settings.transferIgnorePatterns.length
    await find('[data-field="ignore-pattern"]').setValue('   ')
    expect(find('[data-action="add-pattern"]').attributes('disabled')).toBeDefined()
    await find('[data-field="ignore-pattern"]').setValue(' logs ')
    await find('[data-field="ignore-pattern"]').trigger('keydown', { key: 'Enter' })
    expect(settings.transferIgnorePatterns.length).toBe(count + 1)
    expect(settings.transferIgnorePatterns.at(-1)).toBe('logs')
    expect((find('[data-field="ignore-pattern"]').element as HTMLInputElement).value).toBe('')
  })

  it('switching the filter off hides the list and keeps it; on again shows the same list', async () => {
    const settings = await withFilterOn()
    await find('[data-ignore-preset]').trigger('click')
    const list = texts('[data-ignore-chip]')
    await find('[data-switch="ignore-filter"]').trigger('click')
    expect([find('[data-ignore-badge]').text(), find('[data-ignore-off-notice]').exists(), find('[data-ignore-chip]').exists()]).toEqual([
      'Disabled',
      true,
      false,
    ])
    await find('[data-switch="ignore-filter"]').trigger('click')
    expect(texts('[data-ignore-chip]')).toEqual(list)
    expect(settings.enableTransferIgnoreFilter).toBe(true)
  })
})

describe('vault tab', () => {
  const VAULT = JSON.stringify({ version: 1, salt: 'c2FsdA==', iterations: 1, check: { iv: 'aXY=', data: 'ZGF0YQ==' } })
  const buttons = () => texts('[data-tab-body="security"] button[data-action^="vault-"]')

  it.each([
    ['no vault', null, false, 'Not Configured', ['Set Up Master Password']],
    ['a locked vault', VAULT, false, 'Locked', ['Unlock Vault', 'Change Master Password', 'Reset Vault']],
    ['an unlocked vault', VAULT, true, 'Unlocked', ['Lock Vault Now', 'Change Master Password', 'Reset Vault']],
  ])('with %s', async (_name, file, unlocked, badge, shown) => {
    answer('vault_load_file', () => file)
    const vault = useVaultStore()
    await vault.init()
    vault.isUnlocked = unlocked
    await open('security')
    expect(find('[data-vault-badge]').text()).toBe(badge)
    expect(buttons()).toEqual(shown)
  })

  it('Set Up opens the master-password dialog to create a vault', async () => {
    const vault = useVaultStore()
    await open('security')
    await find('[data-action="vault-setup"]').trigger('click')
    expect([vault.modalMode, vault.showModal]).toEqual(['setup', true])
  })

  it.each([
    ['succeeds', false, 'Not Configured'],
    ['fails', true, 'Locked'],
  ])('Confirm Reset closes the panel when the reset %s', async (_name, fails, badge) => {
    answer('vault_load_file', () => VAULT)
    answer('vault_delete_file', () => {
      if (fails) throw 'disk is read-only'
      return null
    })
    await useVaultStore().init()
    await open('security')
    await find('[data-action="vault-reset"]').trigger('click')
    expect(find('[data-vault-reset-panel]').exists()).toBe(true)
    await find('[data-action="vault-reset-confirm"]').trigger('click')
    await flushPromises()
    expect(find('[data-vault-reset-panel]').exists()).toBe(false)
    expect(find('[data-vault-badge]').text()).toBe(badge)
  })
})

describe('developer tab', () => {
  it('shows the command box for a custom editor only, and keeps its text when another is chosen', async () => {
    const settings = useSettingsStore()
    await open('developer')
    expect(find('[data-field="custom-editor"]').exists()).toBe(false)
    await find('[data-editor="custom"]').trigger('click')
    await find('[data-field="custom-editor"]').setValue('nvim')
    await find('[data-editor="code"]').trigger('click')
    expect(find('[data-field="custom-editor"]').exists()).toBe(false)
    expect([settings.preferredExternalEditor, settings.customExternalEditorCommand]).toEqual(['code', 'nvim'])
    expect(find('[data-no-pairings]').exists()).toBe(true)
  })
})

describe('developer tab pairings', () => {
  const pairing = (id: string, enabled: boolean): DirWatcherPairing => ({
    id,
    session_id: 's',
    local_dir: `/home/u/${id}`,
    remote_dir: `/srv/${id}`,
    enabled,
    status: enabled ? 'watching' : 'paused',
    files_uploaded: 3,
  })

  it('Pause turns into Resume once the store has the returned pairing; a failed remove keeps the row', async () => {
    answer('sftp_toggle_dir_watcher', ({ watcherId, enabled }) => pairing(watcherId as string, enabled as boolean))
    answer('sftp_stop_dir_watcher', () => {
      throw 'no such pairing'
    })
    useDirWatcherStore().pairings = [pairing('site', true), pairing('docs', true)]
    await open('developer')
    expect(texts('[data-pairing] [data-action="toggle-pairing"]')).toEqual(['Pause', 'Pause'])
    expect(find('[data-pairing]').text()).toContain('Status: watching • 3 files synced')
    await find('[data-pairing] [data-action="toggle-pairing"]').trigger('click')
    await flushPromises()
    expect(calls.find((call) => call.cmd === 'sftp_toggle_dir_watcher')?.args).toEqual({ watcherId: 'site', enabled: false })
    expect(texts('[data-pairing] [data-action="toggle-pairing"]')).toEqual(['Resume', 'Pause'])
    await find('[data-pairing] [data-action="remove-pairing"]').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('[data-pairing]').length).toBe(2)
  })
})

describe('about tab', () => {
  it.each([
    ['the site', '[data-link="site"]', 'https://pelorant.dev'],
    ['a contact tile', '[data-link="hello@pelorant.dev"]', 'mailto:hello@pelorant.dev'],
  ])('%s goes to the desktop opener; a failure is said in the dialog, never opened in the page', async (_name, selector, address) => {
    const pageWindow = vi.spyOn(window, 'open').mockImplementation(() => null)
    let fails = false
    answer('sftp_open_in_default_app', () => {
      if (fails) throw 'Failed to open file: no opener'
      return null
    })
    await open('about')
    await find(selector).trigger('click')
    await flushPromises()
    expect(calls.filter((call) => call.cmd === 'sftp_open_in_default_app').map((call) => call.args)).toEqual([{ path: address }])
    expect(find('[data-link-failure]').exists()).toBe(false)
    fails = true
    await find(selector).trigger('click')
    await flushPromises()
    expect(find('[data-link-failure]').text()).toBe('Could not open the link')
    expect(pageWindow).not.toHaveBeenCalled()
  })
})
