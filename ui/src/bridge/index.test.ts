import { describe, expect, it, vi } from 'vitest'
import { createBridge, OUTSIDE_SHELL_ERROR, windowOf, type ShellChannel, type ShellReceiver } from './index'

// A channel like the one the program injects: it records what the page posts and lets the test
// answer as the native side would.
function fakeChannel() {
  const sent: Array<Record<string, unknown>> = []
  let receiver: ShellReceiver | undefined
  const channel: ShellChannel = {
    post: (message) => void sent.push(JSON.parse(message)),
    connect: (r) => void (receiver = r),
  }
  // Each answer or event arrives as a batch of its own, written as the native side writes batches.
  const deliver = (...entries: unknown[]) => receiver!.deliver(JSON.stringify(entries))
  const native = {
    sent,
    deliver,
    raw: (text: string) => receiver!.deliver(text),
    last: () => sent[sent.length - 1],
    reply: (id: unknown, ok: boolean, payload: unknown) => deliver([0, id, ok, payload]),
    // Answers every request still open with null, as the native side answers listen/unlisten.
    ackAll: () => sent.forEach((m) => deliver([0, m.id, true, null])),
    event: (name: string, payload: unknown) => deliver([2, name, payload]),
  }
  return { channel, native }
}

describe('invoke', () => {
  it('posts the name, arguments and a fresh id, and settles with the matching reply', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const first = bridge.invoke('ssh_list_sessions')
    const second = bridge.invoke('sftp_list_remote', { sessionId: 's', path: '/' })
    expect(native.sent).toEqual([
      { id: 1, cmd: 'ssh_list_sessions', args: {} },
      { id: 2, cmd: 'sftp_list_remote', args: { sessionId: 's', path: '/' } },
    ])
    native.reply(2, false, 'No such file')
    native.reply(1, true, [])
    await expect(first).resolves.toEqual([])
    await expect(second).rejects.toBe('No such file')
  })

  it('ignores replies to unknown or already answered ids', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const call = bridge.invoke('exit_app')
    native.reply(99, true, 'stray')
    native.reply(1, true, null)
    native.reply(1, false, 'late duplicate')
    await expect(call).resolves.toBeNull()
  })

  it('sends raw bytes as a bytes request without a body', () => {
    const { channel, native } = fakeChannel()
    void createBridge(channel).invoke('vault_save_file', new Uint8Array([1, 2]))
    expect(native.last()).toEqual({ id: 1, cmd: 'vault_save_file', raw: true })
  })

  it('rejects at once when the channel refuses the message', async () => {
    const channel: ShellChannel = {
      post: () => {
        throw new Error('channel closed')
      },
      connect: () => {},
    }
    await expect(createBridge(channel).invoke('exit_app')).rejects.toBe('Error: channel closed')
  })
})

describe('batches from the native side', () => {
  it('settle replies and deliver events in batch order, bytes answers as arrays of numbers', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const seen: unknown[] = []
    const listening = bridge.listen('ssh:stdout:1', (e) => void seen.push(e.payload))
    native.ackAll()
    await listening
    const text = bridge.invoke('sftp_read_file_text', { sessionId: 's', path: '/a' })
    const bytes = bridge.invoke('sftp_read_file_binary', { sessionId: 's', path: '/b' })
    const failed = bridge.invoke('sftp_read_file_binary', { sessionId: 's', path: '/c' })
    const order: string[] = []
    void text.then(() => order.push('text'))
    native.deliver(
      [2, 'ssh:stdout:1', "it's \\ \u2028 fine\r\n"],
      [0, 2, true, "line\n'quoted'"],
      [1, 3, btoa(String.fromCharCode(0, 1, 127, 128, 255))],
      [0, 4, false, 'File exceeds 25 MB in-memory limit'],
      [2, 'ssh:stdout:1', 'second'],
    )
    expect(seen).toEqual(["it's \\ \u2028 fine\r\n", 'second'])
    await expect(text).resolves.toBe("line\n'quoted'")
    await expect(bytes).resolves.toEqual([0, 1, 127, 128, 255])
    await expect(failed).rejects.toBe('File exceeds 25 MB in-memory limit')
    expect(order).toEqual(['text'])
  })

  it('answers an empty file as an empty array and drops a batch it cannot read', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const empty = bridge.invoke('sftp_read_file_binary', { sessionId: 's', path: '/empty' })
    native.deliver([1, 1, ''])
    await expect(empty).resolves.toEqual([])
    const later = bridge.invoke('ssh_list_sessions')
    native.raw('[[0,2,true,')
    expect(error).toHaveBeenCalled()
    native.reply(2, true, [])
    await expect(later).resolves.toEqual([])
    error.mockRestore()
  })
})

describe('listen', () => {
  it('registers with the native side and delivers {event, id, payload} to each listener of the name', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const a = vi.fn()
    const b = vi.fn()
    const other = vi.fn()
    const listening = Promise.all([
      bridge.listen('ssh:stdout:1', a),
      bridge.listen('ssh:stdout:1', b),
      bridge.listen('ssh:exit:1', other),
    ])
    expect(native.sent.map((m) => [m.cmd, m.args])).toEqual([
      ['plugin:event|listen', { event: 'ssh:stdout:1', handler: 1 }],
      ['plugin:event|listen', { event: 'ssh:stdout:1', handler: 2 }],
      ['plugin:event|listen', { event: 'ssh:exit:1', handler: 3 }],
    ])
    native.ackAll()
    await listening
    native.event('ssh:stdout:1', 'hello')
    expect(a).toHaveBeenCalledWith({ event: 'ssh:stdout:1', id: 1, payload: 'hello' })
    expect(b).toHaveBeenCalledWith({ event: 'ssh:stdout:1', id: 2, payload: 'hello' })
    expect(other).not.toHaveBeenCalled()
  })

  it('stops delivering after unlisten, tells the native side once, and keeps the other listeners', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const a = vi.fn()
    const b = vi.fn()
    const pending = [bridge.listen('dir-watcher:event', a), bridge.listen('dir-watcher:event', b)]
    native.ackAll()
    const [stopA] = await Promise.all(pending)
    stopA()
    stopA()
    expect(native.sent.filter((m) => m.cmd === 'plugin:event|unlisten')).toEqual([
      { id: 3, cmd: 'plugin:event|unlisten', args: { event: 'dir-watcher:event', eventId: 1 } },
    ])
    native.event('dir-watcher:event', { n: 1 })
    expect(a).not.toHaveBeenCalled()
    expect(b).toHaveBeenCalledTimes(1)
  })

  it('goes on with the other listeners when one throws, and lets a listener unlisten itself', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    let stopSelf: () => void = () => {}
    const self = vi.fn(() => stopSelf())
    const after = vi.fn()
    const pending = [
      bridge.listen('e', () => {
        throw new Error('boom')
      }),
      bridge.listen('e', self),
      bridge.listen('e', after),
    ]
    native.ackAll()
    stopSelf = (await Promise.all(pending))[1]
    native.event('e', 1)
    native.event('e', 2)
    expect(self).toHaveBeenCalledTimes(1)
    expect(after).toHaveBeenCalledTimes(2)
    expect(error).toHaveBeenCalled()
    error.mockRestore()
  })

  it('rejects and keeps nothing registered when the native side refuses', async () => {
    const { channel, native } = fakeChannel()
    const bridge = createBridge(channel)
    const callback = vi.fn()
    const listening = bridge.listen('bad name', callback)
    native.reply(1, false, 'only alphanumeric')
    await expect(listening).rejects.toBe('only alphanumeric')
    native.event('bad name', 1)
    expect(callback).not.toHaveBeenCalled()
  })
})

describe('outside the desktop window', () => {
  it('rejects every command, subscribes to nothing and offers no window', async () => {
    const bridge = createBridge(undefined)
    expect(bridge.insideShell).toBe(false)
    await expect(bridge.invoke('ssh_list_sessions')).rejects.toBe(OUTSIDE_SHELL_ERROR)
    const stop = await bridge.listen('window:resized', () => {})
    expect(() => stop()).not.toThrow()
    expect(windowOf(bridge)).toBeNull()
  })
})

describe('window operations', () => {
  it('are the shell services the permission table names', async () => {
    const { channel, native } = fakeChannel()
    const win = windowOf(createBridge(channel))!
    const calls = [
      win.isMaximized(),
      win.minimize(),
      win.toggleMaximize(),
      win.close(),
      win.startDragging(),
      win.startResizeDragging('NorthWest'),
    ]
    expect(native.sent.map((m) => [m.cmd, m.args])).toEqual([
      ['plugin:window|is_maximized', {}],
      ['plugin:window|minimize', {}],
      ['plugin:window|toggle_maximize', {}],
      ['plugin:window|close', {}],
      ['plugin:window|start_dragging', {}],
      ['plugin:window|start_resize_dragging', { direction: 'NorthWest' }],
    ])
    native.reply(1, true, true)
    native.sent.slice(1).forEach((m) => native.reply(m.id, true, null))
    await expect(Promise.all(calls)).resolves.toEqual([true, null, null, null, null, null])
  })

  it('follows the resize notification through listen', async () => {
    const { channel, native } = fakeChannel()
    const win = windowOf(createBridge(channel))!
    const seen = vi.fn()
    const listening = win.onResized(seen)
    expect(native.last()).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'window:resized' } })
    native.ackAll()
    await listening
    native.event('window:resized', { width: 1440, height: 900 })
    expect(seen).toHaveBeenCalledWith({ event: 'window:resized', id: 1, payload: { width: 1440, height: 900 } })
  })
})
