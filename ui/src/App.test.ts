import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { answer, calls, commandsCalled, emit, fakeWindow, resetBridge, setWindow } from './testing/fakeBridge'
import { emitKeymapAction } from './lib/keymap'
import App from './App.vue'
import SftpBrowser from './components/SftpBrowser.vue'
import SshTerminal from './components/SshTerminal.vue'
import ConnectionManagerModal from './components/ConnectionManagerModal.vue'
import { useSshStore } from './stores/ssh'
import { useSettingsStore } from './stores/settings'
import { useSftpStore } from './stores/sftp'
import { useVaultStore } from './stores/vault'

vi.mock('./bridge', async () => (await import('./testing/fakeBridge')).bridgeModule)

interface Info {
  session_id: string
  host: string
  port: number
  username: string
  protocol?: string
}
const sshInfo = (id: string, host = `${id}.example`): Info => ({ session_id: id, host, port: 22, username: 'deploy', protocol: 'sftp' })
const ftpInfo = (id: string): Info => ({ session_id: id, host: `${id}.example`, port: 21, username: 'web', protocol: 'ftp' })

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>

async function settle() {
  for (let i = 0; i < 5; i++) await flushPromises()
}

async function mountShell(sessions: Info[] = []) {
  answer('ssh_list_sessions', () => sessions)
  const pinia = createPinia()
  setActivePinia(pinia)
  wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body })
  await settle()
  return wrapper
}

async function press(key: string, code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean } = {}, target: Element = document.body) {
  const event = new KeyboardEvent('keydown', {
    key,
    code,
    ctrlKey: !!mods.ctrl,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    bubbles: true,
    cancelable: true,
  })
  target.dispatchEvent(event)
  await flushPromises()
  return event
}

const view = () => wrapper!.find('[data-active-view]').attributes('data-active-view')
const tabs = () => wrapper!.findAll('[data-session-id]').map((tab) => tab.attributes('data-session-id'))
const shownTab = () => wrapper!.find('.session-tab.shown').attributes('data-session-id')
const terminalContent = () => wrapper!.find('[data-terminal-content]').attributes('data-terminal-content')

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  resetBridge()
  answer('get_system_fonts', () => [])
  answer('vault_load_file', () => null)
  answer('ssh_disconnect', () => null)
  answer('ssh_write_stdin', () => null)
  answer('ssh_get_history', () => '')
  answer('sftp_list_remote', (args) => [args.path, []])
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  warn.mockRestore()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('start-up', () => {
  it('runs in order: stores, theme, shortcuts, vault, sessions, stored view, window', async () => {
    const vaultFile = deferred<null>()
    answer('vault_load_file', () => vaultFile.promise)
    answer('ssh_list_sessions', () => [sshInfo('a')])
    localStorage.setItem('velmoxia_active_tab', 'sftp')
    const win = fakeWindow(true)
    setWindow(win)
    const pinia = createPinia()
    setActivePinia(pinia)
    wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body })
    await settle()

    // The theme is on the page, the fonts are asked for, the vault load is under way.
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(document.documentElement.style.getPropertyValue('--color-bg-app')).toBe('#0b0f19')
    // (The file view, mounted at start, asks for the running external edits and folder pairings.)
    expect(commandsCalled()).toEqual(['get_system_fonts', 'vault_load_file', 'sftp_list_active_external_edits', 'sftp_list_dir_watchers'])
    expect(view()).toBe('terminal')
    expect(terminalContent()).toBe('empty')
    // Shortcuts already work while the vault is still loading.
    await press('2', 'Digit2', { alt: true })
    expect(view()).toBe('sftp')
    await press('1', 'Digit1', { alt: true })
    expect(view()).toBe('terminal')
    // Only the window buttons follow the window yet; the shell starts to at the end.
    expect(win.subscribers()).toBe(1)
    expect(wrapper.findAll('[data-resize-edge]')).toHaveLength(8)

    // Read only after the sessions are back.
    localStorage.setItem('velmoxia_active_tab', 'sftp')
    await settle()
    expect(view()).toBe('terminal')
    vaultFile.resolve(null)
    await settle()
    // (The file view, shown for a moment above, lists the local disk on its own.)
    const local = new Set([
      'sftp_get_default_local_path',
      'sftp_list_local',
      'sftp_get_git_status',
      'sftp_list_active_external_edits',
      'sftp_list_dir_watchers',
    ])
    // The file view asks for the vault once more, after the shell's own load.
    expect(commandsCalled().filter((c) => !local.has(c)).slice(0, 5)).toEqual(['get_system_fonts', 'vault_load_file', 'vault_load_file', 'ssh_list_sessions', 'sftp_list_remote'])
    expect(tabs()).toEqual(['a'])
    expect(view()).toBe('sftp')
    expect(win.subscribers()).toBe(2)
    expect(wrapper.findAll('[data-resize-edge]')).toHaveLength(0)
  })

  it('puts the saved colours on the page before the first drawing', async () => {
    document.documentElement.removeAttribute('style')
    localStorage.setItem('velmoxia_theme_id', 'nord')
    let seenAtFirstDrawing = ''
    const TitleBar = defineComponent({
      setup() {
        seenAtFirstDrawing = document.documentElement.style.getPropertyValue('--color-bg-app')
        return () => h('header')
      },
    })
    const pinia = createPinia()
    setActivePinia(pinia)
    wrapper = mount(App, { global: { plugins: [pinia], stubs: { TitleBar } }, attachTo: document.body })
    await settle()
    expect(seenAtFirstDrawing).toBe('#2e3440')
  })

  it('fresh start: no tabs, the stored session id removed, the empty panel', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'old')
    await mountShell()
    expect(tabs()).toEqual([])
    expect(localStorage.getItem('velmoxia_active_session_id')).toBeNull()
    expect(terminalContent()).toBe('empty')
    expect(wrapper!.text()).toContain('No Active SSH / FTP Session')
    expect(wrapper!.find('[data-action="disconnect"]').exists()).toBe(false)
    await wrapper!.find('[data-terminal-content="empty"] button').trigger('click')
    expect(wrapper!.findComponent(ConnectionManagerModal).exists()).toBe(true)
  })

  it.each<[string | null, string]>([
    [null, 'terminal'],
    ['sftp', 'sftp'],
    ['terminal', 'terminal'],
    // A name the shell does not know would show neither layer: it falls back to the terminal.
    ['files', 'terminal'],
    ['SFTP', 'terminal'],
  ])('a stored view %j shows %s', async (stored, expected) => {
    if (stored !== null) localStorage.setItem('velmoxia_active_tab', stored)
    await mountShell()
    expect(view()).toBe(expected)
    const shown = wrapper!.find(`[data-view-layer="${expected}"]`)
    expect(shown.classes()).toContain('z-10')
    expect(wrapper!.find(`[data-view-layer="${expected === 'sftp' ? 'terminal' : 'sftp'}"]`).classes()).toContain('invisible')
  })

  it('after a reload: SSH sessions first, all connected, the stored one shown, FTP forcing the browser', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'f1')
    localStorage.setItem('velmoxia_active_tab', 'terminal')
    await mountShell([sshInfo('s1'), sshInfo('s2'), ftpInfo('f1')])
    expect(tabs()).toEqual(['s1', 's2', 'f1'])
    expect(shownTab()).toBe('f1')
    expect(view()).toBe('sftp')
    expect(wrapper!.findAll('.bg-emerald-500')).toHaveLength(3)
    expect(wrapper!.find('[data-session-id="f1"]').text()).toContain('FTP')
    expect(wrapper!.find('[data-session-id="s1"]').attributes('title')).toBe('deploy@s1.example:22 (SFTP) • Ctrl+Tab to switch')
    expect(calls.filter((c) => c.cmd === 'sftp_list_remote').map((c) => c.args.sessionId)).toContain('f1')
  })

  it('after a reload whose stored session has gone, the first tab is shown and stored', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'gone')
    await mountShell([sshInfo('s1'), sshInfo('s2')])
    expect(shownTab()).toBe('s1')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('s1')
  })

  it('a failed session restore is reported and the start goes on', async () => {
    answer('ssh_list_sessions', () => {
      throw 'broken'
    })
    answer('vault_load_file', () => {
      throw 'no data dir'
    })
    localStorage.setItem('velmoxia_active_tab', 'sftp')
    const pinia = createPinia()
    setActivePinia(pinia)
    wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body })
    await settle()
    expect(warn).toHaveBeenCalledWith('Failed to load vault file:', 'no data dir')
    expect(warn).toHaveBeenCalledWith('Failed to restore active sessions from backend:', 'broken')
    expect(view()).toBe('sftp')
  })
})

describe('sessions', () => {
  it.each<[string, string[], string, 'nextSession' | 'prevSession', string]>([
    ['next after the last is the first', ['a', 'b', 'c'], 'c', 'nextSession', 'a'],
    ['next', ['a', 'b', 'c'], 'a', 'nextSession', 'b'],
    ['previous before the first is the last', ['a', 'b', 'c'], 'a', 'prevSession', 'c'],
    ['previous', ['a', 'b', 'c'], 'c', 'prevSession', 'b'],
    ['one session: next does nothing', ['a'], 'a', 'nextSession', 'a'],
    ['one session: previous does nothing', ['a'], 'a', 'prevSession', 'a'],
  ])('%s', async (_name, ids, shown, action, expected) => {
    localStorage.setItem('velmoxia_active_session_id', shown)
    await mountShell(ids.map((id) => sshInfo(id)))
    if (action === 'nextSession') await press('Tab', 'Tab', { ctrl: true })
    else await press('Tab', 'Tab', { ctrl: true, shift: true })
    await settle()
    expect(shownTab()).toBe(expected)
    expect(useSshStore().activeSessionId).toBe(expected)
  })

  it('a click on a tab selects it and the browser follows', async () => {
    await mountShell([sshInfo('a'), sshInfo('b')])
    await wrapper!.find('[data-session-id="b"]').trigger('click')
    await settle()
    expect(shownTab()).toBe('b')
    expect(localStorage.getItem('velmoxia_active_session_id')).toBe('b')
    expect(useSftpStore().currentSessionId).toBe('b')
  })

  it('selecting an FTP tab shows the browser', async () => {
    await mountShell([sshInfo('a'), ftpInfo('f')])
    await wrapper!.find('[data-session-id="f"]').trigger('click')
    expect(view()).toBe('sftp')
    expect(localStorage.getItem('velmoxia_active_tab')).toBe('sftp')
  })

  it('closing the shown tab among several shows the first remaining one', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'b')
    await mountShell([sshInfo('a'), sshInfo('b'), sshInfo('c')])
    await wrapper!.find('[data-session-id="b"] .close-tab').trigger('click')
    await settle()
    expect(tabs()).toEqual(['a', 'c'])
    expect(shownTab()).toBe('a')
    expect(calls.find((c) => c.cmd === 'ssh_disconnect')!.args).toEqual({ sessionId: 'b' })
  })

  it('closing a tab that is not shown keeps the shown session; the close button does not select', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'a')
    await mountShell([sshInfo('a'), sshInfo('b')])
    await wrapper!.find('[data-session-id="b"] .close-tab').trigger('click')
    await settle()
    expect(tabs()).toEqual(['a'])
    expect(shownTab()).toBe('a')
  })

  it('Disconnect closes the shown session, even when the native side fails', async () => {
    answer('ssh_disconnect', () => {
      throw 'gone already'
    })
    await mountShell([sshInfo('a')])
    useSftpStore().remotePath = '/srv'
    await wrapper!.find('[data-action="disconnect"]').trigger('click')
    await settle()
    expect(tabs()).toEqual([])
    expect(localStorage.getItem('velmoxia_active_session_id')).toBeNull()
    expect(warn).toHaveBeenCalledWith('Error during disconnect:', 'gone already')
    expect(useSftpStore().currentSessionId).toBeNull()
    expect(terminalContent()).toBe('empty')
  })

  it('the remote end closing a session that is not shown removes its tab only', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'a')
    await mountShell([sshInfo('a'), sshInfo('b')])
    emit('ssh:exit:b', null)
    await settle()
    expect(tabs()).toEqual(['a'])
    expect(shownTab()).toBe('a')
  })

  it('a terminal resize shows the PTY size while an SSH session is shown in the terminal', async () => {
    await mountShell([sshInfo('a')])
    wrapper!.findComponent(SshTerminal).vm.$emit('resize', { cols: 120, rows: 40 })
    await settle()
    expect(wrapper!.find('header').text()).toContain('PTY: 120x40')
    await press('2', 'Digit2', { alt: true })
    await settle()
    expect(wrapper!.find('header').text()).not.toContain('PTY')
  })
})

describe('an FTP session shown', () => {
  beforeEach(async () => {
    await mountShell([ftpInfo('f'), sshInfo('s')])
  })

  it('"Terminal" shows the FTP notice with no terminal mounted, and no PTY size', async () => {
    await wrapper!.find('[data-view="terminal"]').trigger('click')
    expect(view()).toBe('terminal')
    expect(terminalContent()).toBe('ftp-notice')
    expect(wrapper!.text()).toContain('FTP Session Active')
    expect(wrapper!.findAllComponents(SshTerminal)).toHaveLength(0)
    expect(wrapper!.find('header').text()).not.toContain('PTY')
    await wrapper!.find('[data-terminal-content="ftp-notice"] button').trigger('click')
    expect(view()).toBe('sftp')
  })

  it('toggleView keeps the browser and switchToTerminal does nothing', async () => {
    await press('`', 'Backquote', { ctrl: true })
    expect(view()).toBe('sftp')
    await press('1', 'Digit1', { alt: true })
    expect(view()).toBe('sftp')
  })

  it('switching to an SSH session brings the terminals back', async () => {
    await wrapper!.find('[data-session-id="s"]').trigger('click')
    await wrapper!.find('[data-view="terminal"]').trigger('click')
    expect(terminalContent()).toBe('terminals')
    expect(wrapper!.findAllComponents(SshTerminal).map((t) => t.props('sessionId'))).toEqual(['s'])
  })
})

describe('global shortcuts', () => {
  it('a held shortcut acts at most once per 150 ms; different actions both act', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_000_000)
    await mountShell([sshInfo('a')])
    await press('`', 'Backquote', { ctrl: true })
    expect(view()).toBe('sftp')
    vi.setSystemTime(1_000_100)
    await press('`', 'Backquote', { ctrl: true })
    expect(view()).toBe('sftp')
    vi.setSystemTime(1_000_260)
    await press('`', 'Backquote', { ctrl: true })
    expect(view()).toBe('terminal')
    vi.setSystemTime(1_000_270)
    await press('2', 'Digit2', { alt: true })
    expect(view()).toBe('sftp')
  })

  it('a terminal action arriving by both routes acts once', async () => {
    await mountShell([sshInfo('a')])
    const terminal = wrapper!.findComponent(SshTerminal)
    terminal.vm.$emit('action', 'toggleView')
    emitKeymapAction('toggleView')
    await settle()
    expect(view()).toBe('sftp')
  })

  it('a shortcut stopped by the shell does not reach the focused element', async () => {
    await mountShell()
    const seen = vi.fn()
    document.body.addEventListener('keydown', seen)
    const event = await press('2', 'Digit2', { alt: true })
    expect(event.defaultPrevented).toBe(true)
    expect(seen).not.toHaveBeenCalled()
    const other = await press('x', 'KeyX')
    expect(other.defaultPrevented).toBe(false)
    expect(seen).toHaveBeenCalledTimes(1)
    document.body.removeEventListener('keydown', seen)
  })

  it('with the connection manager open: Alt+2 and keymap actions do nothing, Ctrl+Shift+P opens Settings', async () => {
    await mountShell()
    await wrapper!.find('[data-action="connections"]').trigger('click')
    expect(wrapper!.findComponent(ConnectionManagerModal).exists()).toBe(true)
    await press('2', 'Digit2', { alt: true })
    emitKeymapAction('switchToFiles')
    expect(view()).toBe('terminal')
    await press('P', 'KeyP', { ctrl: true, shift: true })
    await settle()
    expect(useSettingsStore().isSettingsModalOpen).toBe(true)
    expect(wrapper!.find('[data-dialog="settings"]').exists()).toBe(true)
  })

  it('the Settings shortcuts toggle the dialog on "keymap"; the title-bar button opens the last tab', async () => {
    await mountShell()
    const settings = useSettingsStore()
    await wrapper!.find('[data-action="settings"]').trigger('click')
    expect([settings.isSettingsModalOpen, settings.settingsModalTab]).toEqual([true, 'transfers'])
    await press(',', 'Comma', { ctrl: true })
    await settle()
    expect(settings.isSettingsModalOpen).toBe(false)
    await press('P', 'KeyP', { ctrl: true, shift: true })
    await settle()
    expect([settings.isSettingsModalOpen, settings.settingsModalTab]).toEqual([true, 'keymap'])
    // From a text field inside the dialog, too.
    const field = document.createElement('input')
    document.querySelector('[data-dialog="settings"]')!.appendChild(field)
    await press('P', 'KeyP', { ctrl: true, shift: true }, field)
    await settle()
    expect(settings.isSettingsModalOpen).toBe(false)
  })

  it('the master-password dialog holds global actions back', async () => {
    await mountShell()
    useVaultStore().showModal = true
    await press('2', 'Digit2', { alt: true })
    emitKeymapAction('switchToFiles')
    expect(view()).toBe('terminal')
  })

  it('stop after the shell is removed', async () => {
    await mountShell()
    wrapper!.unmount()
    wrapper = null
    const event = await press('2', 'Digit2', { alt: true })
    expect(event.defaultPrevented).toBe(false)
  })
})

describe('the connection manager', () => {
  it('mounts fresh at each opening and selects the session it connected', async () => {
    await mountShell([sshInfo('a'), sshInfo('b')])
    await wrapper!.find('[data-action="connections"]').trigger('click')
    wrapper!.findComponent(ConnectionManagerModal).vm.$emit('connected', 'b')
    await settle()
    expect(wrapper!.findComponent(ConnectionManagerModal).exists()).toBe(false)
    expect(shownTab()).toBe('b')
    await wrapper!.find('[data-action="connections"]').trigger('click')
    wrapper!.findComponent(ConnectionManagerModal).vm.$emit('close')
    await settle()
    expect(wrapper!.findComponent(ConnectionManagerModal).exists()).toBe(false)
  })
})

describe('Open in Terminal', () => {
  it('types cd with the folder quoted and a line feed into the shown session', async () => {
    await mountShell([sshInfo('a')])
    await press('2', 'Digit2', { alt: true })
    wrapper!.findComponent(SftpBrowser).vm.$emit('open-terminal', "/srv/it's")
    await settle()
    expect(view()).toBe('terminal')
    expect(calls.filter((c) => c.cmd === 'ssh_write_stdin').map((c) => c.args)).toEqual([{ sessionId: 'a', data: "cd '/srv/it'\\''s'\n" }])
  })

  it('selects the named session first', async () => {
    localStorage.setItem('velmoxia_active_session_id', 'a')
    await mountShell([sshInfo('a'), sshInfo('b')])
    wrapper!.findComponent(SftpBrowser).vm.$emit('open-terminal', '/tmp', 'b')
    await settle()
    expect(shownTab()).toBe('b')
    expect(calls.find((c) => c.cmd === 'ssh_write_stdin')!.args).toEqual({ sessionId: 'b', data: "cd '/tmp'\n" })
  })

  it('does nothing without a session', async () => {
    await mountShell()
    wrapper!.findComponent(SftpBrowser).vm.$emit('open-terminal', '/tmp')
    await settle()
    expect(commandsCalled()).not.toContain('ssh_write_stdin')
  })

  it.each([
    ['a line feed', '/srv/x\nrm -rf ~'],
    ['a carriage return', '/srv/x\rid'],
    ['Ctrl-U', '/srv/\u0015x'],
    ['DEL', '/srv/\u007fx'],
    ['a NUL', '/srv/\u0000'],
  ])('refuses a folder name holding %s', async (_name, path) => {
    localStorage.setItem('velmoxia_active_session_id', 'a')
    await mountShell([sshInfo('a'), sshInfo('b')])
    await press('2', 'Digit2', { alt: true })
    wrapper!.findComponent(SftpBrowser).vm.$emit('open-terminal', path, 'b')
    await settle()
    expect(commandsCalled()).not.toContain('ssh_write_stdin')
    expect([view(), shownTab()]).toEqual(['sftp', 'a'])
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/control characters/), JSON.stringify(path))
  })

  it('keeps tabs and other printable characters outside the refused range', async () => {
    await mountShell([sshInfo('a')])
    wrapper!.findComponent(SftpBrowser).vm.$emit('open-terminal', '/srv/$(x) `y` ü')
    await settle()
    expect(calls.find((c) => c.cmd === 'ssh_write_stdin')!.args.data).toBe("cd '/srv/$(x) `y` ü'\n")
  })
})

describe('page-wide events', () => {
  function fire(type: string, target: Element) {
    const event = new Event(type, { bubbles: true, cancelable: true })
    target.dispatchEvent(event)
    return event.defaultPrevented
  }

  it.each<[string, string, boolean]>([
    ['a plain element', '<div id="t"></div>', true],
    ['a text field', '<input id="t">', false],
    ['a text area', '<textarea id="t"></textarea>', false],
    ['the terminal', '<div class="xterm"><textarea class="xterm-helper-textarea" id="t"></textarea></div>', true],
    ['the code editor', '<div class="cm-editor"><div contenteditable="true" id="t"></div></div>', true],
  ])('a right click on %s: web view menu suppressed = %s', async (_name, html, suppressed) => {
    await mountShell()
    const holder = document.createElement('div')
    holder.innerHTML = html
    document.body.appendChild(holder)
    expect(fire('contextmenu', holder.querySelector('#t')!)).toBe(suppressed)
  })

  it('a file dragged or dropped on the page is not opened by the web view', async () => {
    await mountShell()
    expect(fire('dragover', document.body)).toBe(true)
    expect(fire('drop', document.body)).toBe(true)
  })
})

describe('window state', () => {
  it('the resize edges exist only while the window is not maximized and follow the resize notification', async () => {
    const win = fakeWindow(false)
    setWindow(win)
    await mountShell()
    expect(wrapper!.findAll('[data-resize-edge]').map((e) => e.attributes('data-resize-edge'))).toEqual([
      'North', 'South', 'West', 'East', 'NorthWest', 'NorthEast', 'SouthWest', 'SouthEast',
    ])
    const maximize = wrapper!.find('[data-window-control="maximize"]')
    expect(maximize.attributes('title')).toBe('Maximize')
    win.setMaximized(true)
    win.resize()
    await settle()
    expect(wrapper!.findAll('[data-resize-edge]')).toHaveLength(0)
    expect(maximize.attributes('title')).toBe('Restore')
    await maximize.trigger('click')
    await settle()
    expect(maximize.attributes('title')).toBe('Maximize')
    win.resize()
    await settle()
    expect(wrapper!.findAll('[data-resize-edge]')).toHaveLength(8)
  })

  it('ends its resize subscriptions at teardown, also one that completes afterwards', async () => {
    const win = fakeWindow(false)
    const late = deferred<void>()
    const subscribe = win.onResized.bind(win)
    vi.spyOn(win, 'onResized').mockImplementation(async (callback) => {
      await late.promise
      return subscribe(callback)
    })
    setWindow(win)
    await mountShell()
    wrapper!.unmount()
    wrapper = null
    late.resolve()
    await settle()
    expect(win.subscribers()).toBe(0)
  })

  it('logs a failing maximized query and leaves the edges', async () => {
    const win = fakeWindow(false)
    vi.spyOn(win, 'isMaximized').mockRejectedValue('no window')
    setWindow(win)
    await mountShell()
    expect(warn).toHaveBeenCalledWith('Failed to listen to window resize:', 'no window')
    expect(wrapper!.findAll('[data-resize-edge]')).toHaveLength(8)
  })
})
