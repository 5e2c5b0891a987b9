// The dialog focus that holds while a dialog opens, on fake timers: its later passes never select a
// field the user has typed in, so a late timer on a busy machine cannot let the next key wipe it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { useRepeatedFocus } from './useRepeatedFocus'

let wrapper: VueWrapper | null = null
let focusFirst: () => void
const field = ref<HTMLInputElement | null>(null)

const Host = defineComponent({
  setup() {
    const { focusField } = useRepeatedFocus()
    focusFirst = () => focusField(() => field.value)
    return () => h('div', [h('input', { ref: field, 'data-field': 'a' }), h('input', { 'data-field': 'b' })])
  },
})

beforeEach(() => {
  vi.useFakeTimers()
  wrapper = mount(Host, { attachTo: document.body })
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

  it.each([
    ['while the field keeps the focus', false],
    ['after another element grabbed the focus', true],
  ])('a late pass keeps what was typed and the caret %s', async (_name, grabbed) => {
    focusFirst()
    await Promise.resolve()
    const a = input('a')
    a.value = 'typed so far'
    a.setSelectionRange(12, 12)
    if (grabbed) input('b').focus()
    vi.advanceTimersByTime(100)
    expect(document.activeElement).toBe(a)
    expect(a.value).toBe('typed so far')
    expect(a.selectionStart).toBe(a.selectionEnd)
  })

  it('ends its timers with its owner', async () => {
    focusFirst()
    wrapper!.unmount()
    wrapper = null
    expect(vi.getTimerCount()).toBe(0)
  })
})
