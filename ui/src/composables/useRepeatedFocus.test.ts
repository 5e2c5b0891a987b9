// The dialog focus that holds while a dialog opens, on fake timers: its later passes never select a
// field the user has typed in, so a late timer on a busy machine cannot let the next key wipe it;
// in both ways a later pass can go (taking the focus back, or restoring focus and selection).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { useRepeatedFocus, type FocusOptions } from './useRepeatedFocus'

let wrapper: VueWrapper | null = null
let focusFirst: (options?: FocusOptions) => () => void
const field = ref<HTMLInputElement | null>(null)

// Two fields, loose in the page or in one dialog.
const Host = defineComponent({
  props: { dialog: { type: Boolean, default: false } },
  setup(props) {
    const { focusField } = useRepeatedFocus()
    focusFirst = (options) => focusField(() => field.value, options)
    return () =>
      h('div', props.dialog ? { role: 'dialog' } : {}, [h('input', { ref: field, 'data-field': 'a' }), h('input', { 'data-field': 'b' })])
  },
})

const mountHost = (dialog: boolean) => {
  wrapper?.unmount()
  wrapper = mount(Host, { attachTo: document.body, props: { dialog } })
}

beforeEach(() => {
  vi.useFakeTimers()
  mountHost(false)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

const input = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!

describe('useRepeatedFocus', () => {
  it('focuses and selects the field, and takes the focus back from whatever grabbed it meanwhile', async () => {
    input('a').value = 'old'
    focusFirst()
    await Promise.resolve()
    expect(document.activeElement).toBe(input('a'))
    expect([input('a').selectionStart, input('a').selectionEnd]).toEqual([0, 3])
    input('b').focus()
    vi.advanceTimersByTime(30)
    expect(document.activeElement).toBe(input('a'))
    expect([input('a').selectionStart, input('a').selectionEnd]).toEqual([0, 3])
  })

  it('a late pass keeps what was typed and the caret while the field keeps the focus', async () => {
    focusFirst()
    await Promise.resolve()
    const a = input('a')
    a.value = 'typed so far'
    a.setSelectionRange(12, 12)
    vi.advanceTimersByTime(100)
    expect(document.activeElement).toBe(a)
    expect(a.value).toBe('typed so far')
    expect(a.selectionStart).toBe(a.selectionEnd)
  })

  // A password typed, then its confirmation begun before the late timers ran (a busy machine): the
  // rest of the confirmation must not go into the password field.
  it.each([
    ['after typing in the field, anywhere', false, true],
    ['into another field of the dialog, before typing', true, false],
  ])('a late pass leaves the focus where the user moved it: %s', async (_name, dialog, typed) => {
    mountHost(dialog)
    focusFirst()
    await nextTick()
    expect(document.activeElement).toBe(input('a'))
    if (typed) input('a').value = 'secret'
    input('b').focus()
    vi.advanceTimersByTime(100)
    expect(document.activeElement).toBe(input('b'))
    expect(input('a').value).toBe(typed ? 'secret' : '')
  })

  it('ends its timers with its owner', async () => {
    focusFirst()
    wrapper!.unmount()
    wrapper = null
    expect(vi.getTimerCount()).toBe(0)
  })

  it('a pass ended by its caller does not run', async () => {
    input('a').value = 'old'
    const cancel = focusFirst()
    await Promise.resolve()
    input('b').focus()
    cancel()
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(100)
    expect(document.activeElement).toBe(input('b'))
  })
})

describe('useRepeatedFocus restoring the focus and a part of the text', () => {
  const range = (): [number, number] => [0, 4]

  it.each([
    ['the selection was lost in the field', false],
    ['another element took the focus', true],
  ])('a late pass selects the part again when %s', async (_name, grabbed) => {
    input('a').value = 'name.txt'
    focusFirst({ range, later: 'restore' })
    await Promise.resolve()
    expect([input('a').selectionStart, input('a').selectionEnd]).toEqual([0, 4])
    input('a').setSelectionRange(0, 0)
    if (grabbed) input('b').focus()
    vi.advanceTimersByTime(100)
    expect(document.activeElement).toBe(input('a'))
    expect([input('a').selectionStart, input('a').selectionEnd]).toEqual([0, 4])
  })

  it('a late pass leaves a field the user has typed in as it is', async () => {
    input('a').value = 'name.txt'
    focusFirst({ range, later: 'restore' })
    await Promise.resolve()
    input('a').value = 'other.txt'
    input('a').setSelectionRange(5, 5)
    vi.advanceTimersByTime(100)
    expect(input('a').value).toBe('other.txt')
    expect([input('a').selectionStart, input('a').selectionEnd]).toEqual([5, 5])
  })
})
