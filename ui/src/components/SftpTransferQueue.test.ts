// The transfer drawer and its dialogs, with the store driven through a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import {
  exportText,
  formatRemaining,
  formatSpeed,
  groupList,
  groupRows,
  leftText,
  elapsedText,
  percentOf,
  tallIndices,
  visibleWindow,
} from '../lib/transferDisplay'
import { isRunningRow } from '../lib/transferRows'
import type { TransferRow } from '../lib/transferRows'
import { useSftpStore } from '../stores/sftp'
import { useSshStore } from '../stores/ssh'
import SftpTransferQueue from './SftpTransferQueue.vue'
import SftpConflictModal from './SftpConflictModal.vue'
import SftpFileExistsModal from './SftpFileExistsModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)
const saved: Array<{ name: string; text: string }> = []
vi.mock('../composables/useBlobDownload', () => ({
  saveTextFile: (name: string, text: string) => saved.push({ name, text }),
}))
const chimes = vi.hoisted(() => ({ count: 0 }))
vi.mock('../lib/chime', () => ({ playChime: () => chimes.count++ }))

function row(id: string, extra: Partial<TransferRow> = {}): TransferRow {
  return {
    transfer_id: id,
    file_name: id,
    direction: 'upload',
    bytes_transferred: 0,
    total_bytes: 100,
    speed_bytes_per_sec: 0,
    is_complete: false,
    local_path: `/l/${id}`,
    remote_path: `/r/${id}`,
    session_id: 's1',
    server_url: 'sftp://u@a',
    priority: 'Normal',
    started_at: 1,
    status: 'queued',
    ...extra,
  }
}

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  localStorage.clear()
  resetBridge()
  saved.length = 0
  chimes.count = 0
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  answer('sftp_cancel_all_transfers', () => null)
  answer('sftp_reset_cancel_transfers', () => null)
  answer('sftp_cancel_transfer', () => null)
})
afterEach(() => {
  warn.mockRestore()
})

const mountDrawer = (props: Record<string, unknown> = {}) => mount(SftpTransferQueue, { props, attachTo: document.body })

describe('display helpers', () => {
  it.each<[number, string]>([
    [0, 'empty'],
    [1000, '1000 B'],
    [1536, '1.5 KiB'],
    [5 * 1024 * 1024, '5.0 MiB'],
    [3 * 1024 ** 3, '3.00 GiB'],
  ])('remaining %i reads %j', (bytes, text) => expect(formatRemaining(bytes)).toBe(text))

  it.each<[number, string]>([
    [0, '0.0 B/s'],
    [512, '512 B/s'],
    [1536, '1.5 KiB/s'],
    [2 * 1024 ** 3, '2.00 GiB/s'],
  ])('speed %i reads %j', (speed, text) => expect(formatSpeed(speed)).toBe(text))

  it('times and percentages of a running row', () => {
    expect(elapsedText({ started_at: 1000 }, 1000 + 3_723_000)).toBe('01:02:03 elapsed')
    expect(elapsedText({ started_at: 0 }, 5)).toBe('00:00:00 elapsed')
    expect(leftText({ total_bytes: 100, bytes_transferred: 40, speed_bytes_per_sec: 7 })).toBe('00:00:09 left')
    expect(leftText({ total_bytes: 100, bytes_transferred: 40, speed_bytes_per_sec: 0 })).toBe('--:--:-- left')
    expect(leftText({ total_bytes: 0, bytes_transferred: 40, speed_bytes_per_sec: 5 })).toBe('00:00:00 left')
    expect(percentOf({ total_bytes: 0, bytes_transferred: 0, is_complete: true })).toBe(100)
    expect(percentOf({ total_bytes: 200, bytes_transferred: 500, is_complete: false })).toBe(100)
  })

  it('an export of an empty tab is exactly the three header lines', () => {
    const lines = exportText('failed', [], new Date('2026-01-02T03:04:05Z')).split('\n')
    expect(lines).toEqual([
      'Velmoxia Transfer Queue Export - Tab: failed - Date: 2026-01-02T03:04:05.000Z',
      '-'.repeat(80),
      'Server | Direction | Local File | Remote File | Size | Priority | Status/Error',
    ])
  })
})

describe('the virtual list', () => {
  // Servers interleaved in the list and running rows here and there, one of them first in its group.
  const list = Array.from({ length: 60 }, (_, i) =>
    row(`r${i}`, {
      server_url: ['sftp://u@a', 'sftp://u@b', 'sftp://u@c'][(i * 7) % 3],
      ...([3, 4, 5, 31, 58].includes(i) ? { status: 'transferring' as const, bytes_transferred: 10 } : {}),
    }),
  )

  it('places rows by the running sums of 25 and 48 px heights, for any scroll offset', () => {
    const display = groupRows(list, [], isRunningRow)
    const tops = [0]
    for (const item of display) tops.push(tops[tops.length - 1] + (item.kind === 'row' && item.running ? 48 : 25))
    const grouping = groupList(list, [])
    const heights = { count: grouping.length, tall: tallIndices(grouping, isRunningRow) }
    expect(heights.tall).toEqual(display.flatMap((item, d) => (item.kind === 'row' && item.running ? [d] : [])))
    const cover = (y: number) => {
      let d = 0
      while (d + 1 < display.length && tops[d + 1] <= y) d++
      return d
    }
    for (const scrollTop of [0, 24, 25, 26, 100, 160, 500, 1000, tops[display.length] - 250, tops[display.length] + 40]) {
      const start = Math.max(0, cover(scrollTop) - 8)
      const end = Math.min(display.length, cover(scrollTop + 250) + 9)
      expect(visibleWindow(heights, scrollTop, 250)).toEqual({ start, end, top: tops[start], bottom: tops[display.length] - tops[end] })
    }
  })
})

describe('SftpTransferQueue', () => {
  it('groups rows by server and selects with Shift by list order, across groups', async () => {
    const store = useSftpStore()
    store.transfers = [
      row('a1', { server_url: 'sftp://u@a' }),
      row('b1', { server_url: 'sftp://u@b' }),
      row('a2', { server_url: 'sftp://u@a' }),
      row('b2', { server_url: 'sftp://u@b' }),
    ]
    const wrapper = mountDrawer()
    await nextTick()
    const groups = wrapper.findAll('[data-queue-group]').map((g) => g.text())
    expect(groups).toEqual(['sftp://u@a (2 items)', 'sftp://u@b (2 items)'])
    const order = wrapper.findAll('[data-transfer-row]').map((r) => r.attributes('data-transfer-row'))
    expect(order).toEqual(['a1', 'a2', 'b1', 'b2'])
    await wrapper.find('[data-transfer-row="b1"]').trigger('click')
    await wrapper.find('[data-transfer-row="a2"]').trigger('click', { shiftKey: true })
    const chosen = wrapper.findAll('[data-selected="true"][data-transfer-row]').map((r) => r.attributes('data-transfer-row'))
    // b1..a2 in the list is b1, a2: a1 and b2 stay out although a1 sits between them on screen.
    expect(chosen.sort()).toEqual(['a2', 'b1'])
    wrapper.unmount()
  })

  it('exports the tab it was opened on through the download handling', async () => {
    const store = useSftpStore()
    store.transfers = [row('f1', { is_complete: true, error: 'boom', status: 'failed' })]
    const wrapper = mountDrawer({ tab: 'failed' })
    await wrapper.find('[data-transfer-row="f1"]').trigger('contextmenu', { clientX: 10, clientY: 10 })
    await wrapper.find('[data-menu-item="export"]').trigger('click')
    expect(saved).toHaveLength(1)
    expect(saved[0].name).toMatch(/^velmoxia-failed-transfers-\d+\.txt$/)
    expect(saved[0].text.split('\n')[3]).toBe('sftp://u@a | upload | /l/f1 | /r/f1 | 100 | Normal | boom')
    expect(wrapper.find('[data-queue-menu]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('draws the failed tab amber for skipped and ignored rows only, red for a real failure', async () => {
    const store = useSftpStore()
    store.transfers = [row('s', { is_complete: true, error: 'Skipped (file exists)' }), row('i', { is_complete: true, error: 'Ignored (filter rule: x)' })]
    const wrapper = mountDrawer({ tab: 'failed' })
    const tab = () => wrapper.find('[data-queue-tab="failed"]').attributes('style')
    expect(tab()).toContain('#d97706')
    store.transfers = [...store.transfers, row('e', { is_complete: true, error: 'Permission denied' })]
    await nextTick()
    expect(tab()).toContain('#dc2626')
    wrapper.unmount()
  })

  it('ignores a stored height below 80 and expands with the active tab when the first row arrives', async () => {
    localStorage.setItem('velmoxia_drawer_height', '50')
    const store = useSftpStore()
    const wrapper = mountDrawer({ show: false, tab: 'failed' })
    expect((wrapper.vm as unknown as { drawerHeight: number }).drawerHeight).toBe(180)
    store.transfers = [row('a')]
    await nextTick()
    expect(wrapper.emitted('update:show')?.at(-1)).toEqual([true])
    expect(wrapper.emitted('update:tab')?.at(-1)).toEqual(['active'])
    wrapper.unmount()
  })

  it('on completion "disconnect" without a session only chimes and raises the notice', async () => {
    localStorage.setItem('velmoxia_queue_completion_action', 'disconnect')
    const store = useSftpStore()
    store.transfers = [row('a')]
    const wrapper = mountDrawer({ sessionId: '' })
    await nextTick()
    store.completeTransferItem('a', 100)
    await nextTick()
    expect(chimes.count).toBe(1)
    expect(wrapper.emitted('toast')?.at(-1)).toEqual(['Queue complete: Disconnecting from server...', false, false, 3500])
    expect(calls.some((c) => c.cmd === 'ssh_disconnect')).toBe(false)
    wrapper.unmount()
  })

  it('"play_sound" says all went well only when nothing failed', async () => {
    localStorage.setItem('velmoxia_queue_completion_action', 'play_sound')
    const store = useSftpStore()
    const wrapper = mountDrawer()
    store.transfers = [row('a'), row('b')]
    await nextTick()
    store.failTransferItem('a', 'Permission denied')
    store.completeTransferItem('b', 100)
    await nextTick()
    expect(wrapper.emitted('toast')?.at(-1)?.[0]).toBe('Queue finished: 1 transfer failed')
    store.transfers = [...store.transfers, row('c')]
    await nextTick()
    store.completeTransferItem('c', 100)
    await nextTick()
    expect(wrapper.emitted('toast')?.at(-1)?.[0]).toBe('All transfers completed successfully!')
    wrapper.unmount()
  })

  it('"Stop and remove all" never runs the completion action', async () => {
    localStorage.setItem('velmoxia_queue_completion_action', 'play_sound')
    const store = useSftpStore()
    store.transfers = [row('a'), row('b')]
    const wrapper = mountDrawer()
    await nextTick()
    await wrapper.find('[data-transfer-row="a"]').trigger('contextmenu', { clientX: 5, clientY: 5 })
    await wrapper.find('[data-menu-item="stop-remove-all"]').trigger('click')
    await flushPromises()
    expect(store.activeTransfers).toHaveLength(0)
    expect(chimes.count).toBe(0)
    expect(store.isQueueProcessing).toBe(false)
    wrapper.unmount()
  })

  it('draws a row that starts running in place as a tall row with its progress line', async () => {
    const store = useSftpStore()
    store.transfers = Array.from({ length: 5_000 }, (_, i) => row(`r${i}`, { server_url: i % 2 ? 'sftp://u@a' : 'sftp://u@b' }))
    const wrapper = mountDrawer()
    await nextTick()
    const bottom = () => wrapper.find('[data-spacer="bottom"]').attributes('style')
    const before = bottom()
    expect(wrapper.find('[data-running-line]').exists()).toBe(false)
    // r4 is shown near the top (second in the first group); r4001 far below the window.
    for (const id of ['r4', 'r4001']) {
      const running = store.transferMap.get(id)!
      running.status = 'transferring'
      running.bytes_transferred = 50
    }
    store.scheduleProgressFlush()
    await new Promise((resolve) => setTimeout(resolve, 100))
    await nextTick()
    expect(wrapper.findAll('[data-running-line]')).toHaveLength(1)
    expect(wrapper.find('[data-transfer-row="r4"] [data-running-line]').text()).toContain('50 bytes')
    // Below the window: 5,002 display rows (two headers) less those drawn from the top, at 25 px,
    // and 23 px more for the running row among them.
    const px = (style: string | undefined) => Number(/height: (\d+)px/.exec(style ?? '')?.[1])
    expect(wrapper.find('[data-spacer="top"]').exists()).toBe(false)
    const drawn = wrapper.findAll('[data-transfer-row], [data-queue-group]').length
    expect(px(before)).toBe((5_002 - 19) * 25)
    expect(px(bottom())).toBe((5_002 - drawn) * 25 + 23)
    wrapper.unmount()
  }, 30_000)

  it('renders a window of a long queue, not every row', async () => {
    const store = useSftpStore()
    store.transfers = Array.from({ length: 100_000 }, (_, i) => row(`r${i}`))
    const wrapper = mountDrawer()
    await nextTick()
    expect(wrapper.findAll('[data-transfer-row]').length).toBeLessThan(40)
    expect(wrapper.find('[data-spacer="bottom"]').exists()).toBe(true)
    expect(wrapper.find('[data-queue-tab="active"]').text()).toBe('Queued files (100000)')
    wrapper.unmount()
  }, 30_000)
})

describe('dialogs', () => {
  it('the conflict prompt names both sides and answers with the chosen button', async () => {
    const wrapper = mount(SftpConflictModal, {
      props: {
        show: true,
        dialog: {
          fileName: 'a.txt',
          direction: 'download',
          source: { size: 2048, modified: 0, path: '/r/a.txt' },
          destination: { size: 10, modified: 0, path: '/l/a.txt' },
          show: true,
          resolve: () => {},
        },
      },
    })
    expect(wrapper.find('[data-conflict-lead]').text()).toBe('An existing file was detected while downloading to local.')
    expect(wrapper.find('[data-conflict-source]').text()).toContain('Source (Remote)')
    expect(wrapper.find('[data-conflict-target]').text()).toContain('Target (Local Existing)')
    await wrapper.find('[data-conflict-choice="skip-all"]').trigger('click')
    expect(wrapper.emitted('resolve')).toEqual([['skip-all']])
  })

  it('the policy picker starts at the current policy each time it opens', async () => {
    const wrapper = mount(SftpFileExistsModal, { props: { show: false, modelValue: 'skip' } })
    await wrapper.setProps({ show: true })
    await wrapper.find('[data-policy="overwrite"] input').setValue(true)
    await wrapper.find('[data-action="ok"]').trigger('click')
    expect(wrapper.emitted('save')).toEqual([['overwrite']])
    await wrapper.setProps({ show: false })
    await wrapper.setProps({ show: true, modelValue: '' })
    await wrapper.find('[data-action="ok"]').trigger('click')
    expect(wrapper.emitted('save')?.at(-1)).toEqual(['ask'])
  })
})

it('uses the session store for labels of rows without one', () => {
  const ssh = useSshStore()
  ssh.sessions = [{ sessionId: 's1', host: 'h', port: 2222, username: 'u', status: 'connected' }]
  const store = useSftpStore()
  expect(store.serverLabel('s1')).toBe('sftp://u@h:2222')
})
