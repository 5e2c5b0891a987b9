// The session health check and reconnect, on fake timers and the fake bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useSftpStore } from '../stores/sftp'
import { useSshStore } from '../stores/ssh'
import { useHealthCheck } from './useHealthCheck'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

type Health = ReturnType<typeof useHealthCheck>
let wrapper: VueWrapper | null = null
let health: Health
let warn: ReturnType<typeof vi.spyOn>

const Host = defineComponent({
  setup() {
    health = useHealthCheck()
    health.startHealthCheck()
    return () => null
  },
})

const pings = () => calls.filter((c) => c.cmd === 'sftp_ping').length
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

async function connected(protocol: 'sftp' | 'ftps' = 'sftp') {
  let next = 1
  answer('ssh_connect', () => `id-${next++}`)
  answer('ftp_connect', () => `ftp-${next++}`)
  answer('ssh_disconnect', () => null)
  const ssh = useSshStore()
  if (protocol === 'ftps') await ssh.connectFtp({ host: 'h', port: 21, username: 'u', password: 'p', secure: true })
  else await ssh.connect({ host: 'h', port: 22, username: 'u', auth: { type: 'Password', value: 'p' } })
  return ssh
}

// Answers the pings in turn from `answers`, then true.
function pingAnswers(...answers: boolean[]) {
  answer('sftp_ping', () => (answers.length ? answers.shift() : true))
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  sessionStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  answer('sftp_list_remote', (args) => [args.path === '.' ? '/home/u' : args.path, []])
  answer('sftp_get_remote_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  warn.mockRestore()
})

describe('health check', () => {
  it('after a sleep the first tick probes twice 1.5 s apart even when the first succeeds; two failures show the banner from 5', async () => {
    await connected()
    wrapper = mount(Host)
    pingAnswers(false, false)
    vi.setSystemTime(Date.now() + 600_000)
    await vi.advanceTimersByTimeAsync(25_000)
    expect(pings()).toBe(1)
    await vi.advanceTimersByTimeAsync(1_500)
    expect(pings()).toBe(2)
    expect([health.bannerShown.value, health.countdown.value]).toEqual([true, 5])
    await vi.advanceTimersByTimeAsync(2_000)
    expect(health.countdown.value).toBe(3)
  })

  it('after a sleep a healthy first probe is still checked a second time', async () => {
    await connected()
    wrapper = mount(Host)
    pingAnswers(true, true)
    vi.setSystemTime(Date.now() + 600_000)
    await vi.advanceTimersByTimeAsync(25_000 + 1_500)
    expect(pings()).toBe(2)
    expect(health.bannerShown.value).toBe(false)
  })

  it('one failed probe followed by a good one shows no banner', async () => {
    await connected()
    wrapper = mount(Host)
    pingAnswers(false, true)
    await vi.advanceTimersByTimeAsync(25_000 + 1_500)
    expect(pings()).toBe(2)
    expect(health.bannerShown.value).toBe(false)
    await vi.advanceTimersByTimeAsync(25_000)
    expect(pings()).toBe(3)
  })

  it('"Reconnect Now" during the countdown reconnects at once and stops the countdown', async () => {
    const ssh = await connected()
    wrapper = mount(Host)
    health.showDisconnected()
    await vi.advanceTimersByTimeAsync(2_000)
    expect(health.countdown.value).toBe(3)
    await health.autoReconnect()
    expect(ssh.activeSessionId).toBe('id-2')
    expect(health.bannerShown.value).toBe(false)
    const connects = calls.filter((c) => c.cmd === 'ssh_connect').length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls.filter((c) => c.cmd === 'ssh_connect').length).toBe(connects)
  })

  it('a failed attempt counts down from 10 and tries again', async () => {
    await connected()
    wrapper = mount(Host)
    answer('ssh_connect', () => {
      throw 'Connection refused'
    })
    health.showDisconnected()
    await vi.advanceTimersByTimeAsync(5_000)
    expect(calls.filter((c) => c.cmd === 'ssh_connect')).toHaveLength(2)
    expect([health.bannerShown.value, health.countdown.value, health.reconnecting.value]).toEqual([true, 10, false])
    expect(warn).toHaveBeenCalledWith('Auto-reconnect failed:', expect.anything())
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls.filter((c) => c.cmd === 'ssh_connect')).toHaveLength(3)
    // Dismissed, nothing more is attempted until a health tick fails again.
    await vi.advanceTimersByTimeAsync(1_000)
    health.dismissBanner()
    expect(health.bannerShown.value).toBe(false)
    await vi.advanceTimersByTimeAsync(8_000)
    expect(calls.filter((c) => c.cmd === 'ssh_connect')).toHaveLength(3)
  })

  it.each<[string, string, string[]]>([
    ['a session that showed /var/log shows /var/log again', '/var/log', ['.', '/var/log']],
    ['a session that still showed "." lists the start folder only', '.', ['.']],
  ])('%s', async (_name, folder, listed) => {
    const ssh = await connected()
    const sftp = useSftpStore()
    await sftp.switchSession('id-1', folder)
    wrapper = mount(Host)
    calls.length = 0
    await health.autoReconnect()
    expect(ssh.activeSessionId).toBe('id-2')
    expect(calls.filter((c) => c.cmd === 'sftp_list_remote' && c.args.sessionId === 'id-2').map((c) => c.args.path)).toEqual(listed)
  })

  it('an FTPS session\'s banner reads "FTPS Connection Dropped"', async () => {
    await connected('ftps')
    wrapper = mount(Host)
    expect(health.bannerTitle.value).toBe('FTPS Connection Dropped')
  })

  it('unmounting stops both timers', async () => {
    await connected()
    wrapper = mount(Host)
    health.showDisconnected()
    wrapper.unmount()
    wrapper = null
    await vi.advanceTimersByTimeAsync(60_000)
    expect(pings()).toBe(0)
    expect(calls.filter((c) => c.cmd === 'ssh_connect')).toHaveLength(1)
    await flush()
  })
})
