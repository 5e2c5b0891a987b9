import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import { onKeymapAction } from '../lib/keymap'
import { useSettingsStore } from '../stores/settings'
import { useThemeStore } from '../stores/theme'
import SshTerminal from './SshTerminal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

// A stand-in for the xterm.js widget: what it was given, what was written, and the size the fit
// add-on will give it.
const widget = vi.hoisted(() => {
  const state = {
    instances: [] as FakeTerminal[],
    fitSize: { cols: 80, rows: 24 },
    webglFails: false,
    webglDisposed: 0,
  }
  class FakeTerminal {
    options: Record<string, unknown>
    written: string[] = []
    cols = 0
    rows = 0
    focused = 0
    disposed = false
    cleared = 0
    keyHandler: ((event: KeyboardEvent) => boolean) | null = null
    dataHandler: ((data: string) => void) | null = null
    constructor(options: Record<string, unknown>) {
      this.options = { ...options }
      state.instances.push(this)
    }
    loadAddon(addon: { activate?: (t: FakeTerminal) => void }) {
      addon.activate?.(this)
    }
    open() {}
    focus() {
      this.focused++
    }
    clear() {
      this.cleared++
    }
    // Writes complete at once unless the test holds them back.
    pendingWrites: Array<() => void> = []
    holdWrites = false
    write(text: string, callback?: () => void) {
      this.written.push(text)
      if (!callback) return
      if (this.holdWrites) this.pendingWrites.push(callback)
      else callback()
    }
    attachCustomKeyEventHandler(handler: (event: KeyboardEvent) => boolean) {
      this.keyHandler = handler
    }
    onData(handler: (data: string) => void) {
      this.dataHandler = handler
      return { dispose: () => (this.dataHandler = null) }
    }
    dispose() {
      this.disposed = true
    }
    get text() {
      return this.written.join('')
    }
  }
  class FakeFit {
    term: FakeTerminal | null = null
    activate(term: FakeTerminal) {
      this.term = term
    }
    fit() {
      this.term!.cols = state.fitSize.cols
      this.term!.rows = state.fitSize.rows
    }
  }
  class FakeWebgl {
    constructor() {
      if (state.webglFails) throw new Error('no WebGL2 context')
    }
    onContextLoss() {}
    dispose() {
      state.webglDisposed++
    }
  }
  return { state, FakeTerminal, FakeFit, FakeWebgl }
})

vi.mock('@xterm/xterm', () => ({ Terminal: widget.FakeTerminal }))
vi.mock('@xterm/addon-fit', () => ({ FitAddon: widget.FakeFit }))
vi.mock('@xterm/addon-webgl', () => ({ WebglAddon: widget.FakeWebgl }))

type Fake = InstanceType<typeof widget.FakeTerminal>
const term = (): Fake => widget.state.instances.at(-1)!

let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>
let elementSize = { width: 800, height: 600 }

async function settle() {
  for (let i = 0; i < 5; i++) await flushPromises()
}

async function mountTerminal(props: Record<string, unknown> = {}) {
  wrapper = mount(SshTerminal, { props: { sessionId: 's1', ...props }, attachTo: document.body })
  await settle()
  return wrapper
}

function keydown(key: string, code: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}) {
  return new KeyboardEvent('keydown', { key, code, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt, cancelable: true })
}

const resizes = () => calls.filter((c) => c.cmd === 'ssh_resize_pty').map((c) => c.args)

beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  widget.state.instances.length = 0
  widget.state.fitSize = { cols: 80, rows: 24 }
  widget.state.webglFails = false
  widget.state.webglDisposed = 0
  elementSize = { width: 800, height: 600 }
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => elementSize.width)
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => elementSize.height)
  answer('ssh_get_history', () => '')
  answer('ssh_write_stdin', () => null)
  answer('ssh_resize_pty', () => null)
  answer('get_system_fonts', () => [])
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('creation', () => {
  it('builds the widget from the settings and the theme, and sends the first size', async () => {
    const settings = useSettingsStore()
    settings.terminalFontSize = 15
    widget.state.fitSize = { cols: 11, rows: 3 }
    const w = await mountTerminal()
    expect(term().options).toMatchObject({
      cursorBlink: true,
      cursorStyle: 'block',
      scrollback: 5000,
      fontSize: 15,
      fontFamily: settings.terminalFontFamily,
      lineHeight: settings.terminalLineHeight,
      theme: useThemeStore().currentTheme.terminal,
    })
    expect(term().focused).toBe(1)
    expect(resizes()).toEqual([{ sessionId: 's1', cols: 11, rows: 3 }])
    expect(w.emitted('resize')).toEqual([[{ cols: 11, rows: 3 }]])
  })

  it('a terminal too narrow sends no size; autoFocus off leaves the focus', async () => {
    widget.state.fitSize = { cols: 10, rows: 40 }
    await mountTerminal({ autoFocus: false })
    expect(resizes()).toEqual([])
    expect(term().focused).toBe(0)
  })

  it('without WebGL it says so and carries on with the default renderer', async () => {
    widget.state.webglFails = true
    answer('ssh_get_history', () => 'hello')
    await mountTerminal()
    expect(warn).toHaveBeenCalledWith('WebGL renderer unavailable, falling back to DOM renderer:', expect.any(Error))
    expect(term().text).toBe('hello')
  })

  it('a failing history fetch is logged and the live output still shows', async () => {
    answer('ssh_get_history', () => {
      throw "Session 's1' not found"
    })
    await mountTerminal()
    expect(warn).toHaveBeenCalledWith('Failed to load session history:', "Session 's1' not found")
    emit('ssh:stdout:s1', 'live')
    expect(term().text).toBe('live')
  })
})

describe('output', () => {
  it('history first, then live output, nothing twice and nothing lost while the history is fetched', async () => {
    let release!: (history: string) => void
    answer('ssh_get_history', () => new Promise<string>((resolve) => (release = resolve)))
    await mountTerminal()
    // Two chunks arrive during the fetch; the first made it into the history, the second did not.
    emit('ssh:stdout:s1', '$ ls\r\n')
    emit('ssh:stdout:s1', 'a  b\r\n')
    expect(term().text).toBe('')
    release('Welcome\r\n$ ls\r\n')
    await settle()
    emit('ssh:stdout:s1', '$ ')
    expect(term().text).toBe('Welcome\r\n$ ls\r\na  b\r\n$ ')
  })

  it('the end of the session: the red line after the output before it, then "exit"', async () => {
    let release!: (history: string) => void
    answer('ssh_get_history', () => new Promise<string>((resolve) => (release = resolve)))
    const w = await mountTerminal()
    emit('ssh:stdout:s1', 'logout\r\n')
    emit('ssh:exit:s1', null)
    expect(w.emitted('exit')).toBeUndefined()
    release('')
    await settle()
    expect(term().text).toBe('logout\r\n\r\n\x1b[31m[Session disconnected by remote host]\x1b[0m\r\n')
    expect(w.emitted('exit')).toEqual([[]])
  })

  it('output of other sessions is not shown', async () => {
    await mountTerminal()
    emit('ssh:stdout:s2', 'not mine')
    emit('ssh:exit:s2', null)
    expect(term().text).toBe('')
    expect(wrapper!.emitted('exit')).toBeUndefined()
  })

  it('exposes write and clear, which do not touch the session', async () => {
    const w = await mountTerminal()
    const exposed = w.vm as unknown as { write(t: string): void; clear(): void }
    exposed.write('local note')
    exposed.clear()
    expect(term().text).toBe('local note')
    expect(term().cleared).toBe(1)
    expect(calls.map((c) => c.cmd)).not.toContain('ssh_write_stdin')
  })
})

describe('input', () => {
  it('sends what the widget produces, in order, even when an earlier write is slow', async () => {
    let first!: () => void
    answer('ssh_write_stdin', (args) => (args.data === 'a' ? new Promise<null>((resolve) => (first = () => resolve(null))) : null))
    await mountTerminal()
    term().dataHandler!('a')
    term().dataHandler!('b')
    await settle()
    expect(calls.filter((c) => c.cmd === 'ssh_write_stdin').map((c) => c.args.data)).toEqual(['a'])
    first()
    await settle()
    expect(calls.filter((c) => c.cmd === 'ssh_write_stdin').map((c) => c.args)).toEqual([
      { sessionId: 's1', data: 'a' },
      { sessionId: 's1', data: 'b' },
    ])
  })

  it('a failed write is logged and the next one still goes', async () => {
    answer('ssh_write_stdin', (args) => {
      if (args.data === 'x') throw 'Failed to send STDIN: channel closed'
      return null
    })
    await mountTerminal()
    term().dataHandler!('x')
    term().dataHandler!('y')
    await settle()
    expect(warn).toHaveBeenCalledWith('Failed to write STDIN to SSH session:', 'Failed to send STDIN: channel closed')
    expect(calls.filter((c) => c.cmd === 'ssh_write_stdin').map((c) => c.args.data)).toEqual(['x', 'y'])
  })

  it('Backspace (bound to navUp) reaches the shell; Ctrl+Shift+P is taken for the page', async () => {
    const heard: string[] = []
    const stop = onKeymapAction((action) => heard.push(action))
    const w = await mountTerminal()
    const backspace = keydown('Backspace', 'Backspace')
    expect(term().keyHandler!(backspace)).toBe(true)
    expect(backspace.defaultPrevented).toBe(false)
    const settingsKey = keydown('P', 'KeyP', { ctrl: true, shift: true })
    expect(term().keyHandler!(settingsKey)).toBe(false)
    expect(settingsKey.defaultPrevented).toBe(true)
    expect(w.emitted('action')).toEqual([['openKeymap']])
    expect(heard).toEqual(['openKeymap'])
    stop()
  })

  it('follows the keymap of the settings as it changes', async () => {
    await mountTerminal()
    useSettingsStore().keymaps = { ...useSettingsStore().keymaps, toggleView: 'F9' }
    expect(term().keyHandler!(keydown('F9', 'F9'))).toBe(false)
    expect(wrapper!.emitted('action')).toEqual([['toggleView']])
  })
})

describe('reactions', () => {
  it('new fonts go to the widget and a changed size is sent', async () => {
    await mountTerminal()
    expect(resizes()).toHaveLength(1)
    widget.state.fitSize = { cols: 70, rows: 20 }
    const settings = useSettingsStore()
    settings.terminalFontSize = 18
    settings.terminalFontFamily = 'monospace'
    await nextTick()
    expect(term().options).toMatchObject({ fontSize: 18, fontFamily: 'monospace' })
    expect(resizes().at(-1)).toEqual({ sessionId: 's1', cols: 70, rows: 20 })
  })

  it('a new theme gives the widget a copy of its terminal colours', async () => {
    await mountTerminal()
    const theme = useThemeStore()
    const other = theme.allThemes.find((t) => t.id !== theme.currentTheme.id)!
    theme.setTheme(other.id)
    await nextTick()
    expect(term().options.theme).toEqual(other.terminal)
    expect(term().options.theme).not.toBe(other.terminal)
  })

  it('becoming active: 30 ms later the size rule runs and the widget takes the focus', async () => {
    vi.useFakeTimers()
    wrapper = mount(SshTerminal, { props: { sessionId: 's1', active: false }, attachTo: document.body })
    await flushPromises()
    const focusedAtStart = term().focused
    widget.state.fitSize = { cols: 100, rows: 30 }
    await wrapper.setProps({ active: true })
    vi.advanceTimersByTime(29)
    expect(resizes().at(-1)).not.toEqual({ sessionId: 's1', cols: 100, rows: 30 })
    vi.advanceTimersByTime(1)
    expect(resizes().at(-1)).toEqual({ sessionId: 's1', cols: 100, rows: 30 })
    expect(term().focused).toBe(focusedAtStart + 1)
  })

  it('a failed resize is logged', async () => {
    answer('ssh_resize_pty', () => {
      throw 'Failed to resize PTY: channel closed'
    })
    await mountTerminal()
    expect(warn).toHaveBeenCalledWith('Failed to resize PTY:', 'Failed to resize PTY: channel closed')
  })
})

describe('removal', () => {
  it('stops listening and forwarding and disposes of the widget, leaving the session alone', async () => {
    await mountTerminal()
    const fake = term()
    expect(listenerCount('ssh:stdout:s1')).toBe(1)
    wrapper!.unmount()
    wrapper = null
    expect(listenerCount('ssh:stdout:s1')).toBe(0)
    expect(listenerCount('ssh:exit:s1')).toBe(0)
    expect(fake.dataHandler).toBeNull()
    expect(fake.disposed).toBe(true)
    expect(widget.state.webglDisposed).toBe(1)
    expect(calls.map((c) => c.cmd)).not.toContain('ssh_disconnect')
  })

  it('removed while the history is fetched: nothing is written and no listener stays', async () => {
    let release!: (history: string) => void
    answer('ssh_get_history', () => new Promise<string>((resolve) => (release = resolve)))
    await mountTerminal()
    const fake = term()
    wrapper!.unmount()
    wrapper = null
    release('late')
    await settle()
    expect(fake.written).toEqual([])
    expect(listenerCount('ssh:stdout:s1') + listenerCount('ssh:exit:s1')).toBe(0)
  })
})
