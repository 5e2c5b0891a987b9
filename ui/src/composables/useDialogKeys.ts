// Keyboard and focus rules shared by the file-operation dialogs: while a dialog is shown, Escape
// (caught on the window in the capture phase, so nothing behind the dialog sees it) runs the
// dialog's close action; and a name field is focused with its text (or a part of it) selected when
// the dialog opens, and once more a moment later, when the opening animation may have taken it.
import { nextTick, onBeforeUnmount, watch, type Ref, type WatchSource } from 'vue'

export const REFOCUS_MS = 50

export function useEscapeWhileShown(shown: WatchSource<boolean>, onEscape: () => void) {
  const handler = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return
    event.preventDefault()
    event.stopPropagation()
    onEscape()
  }
  let attached = false
  const detach = () => {
    if (attached) window.removeEventListener('keydown', handler, true)
    attached = false
  }
  watch(
    shown,
    (value) => {
      if (value && !attached) {
        window.addEventListener('keydown', handler, true)
        attached = true
      } else if (!value) detach()
    },
    { immediate: true },
  )
  onBeforeUnmount(detach)
}

// Focuses `field` and selects [start, end) of its text (all of it by default), now and 50 ms later.
// The second pass leaves a field alone whose text was typed meanwhile: selecting it then would let
// the next key replace what was typed.
export function focusAndSelect(field: Ref<HTMLInputElement | null>, range?: () => [number, number], again = true) {
  let initial: string | null = null
  const apply = (second: boolean) => {
    const el = field.value
    if (!el) return
    if (second && initial !== null && el.value !== initial) return
    initial = el.value
    el.focus()
    const [start, end] = range ? range() : [0, el.value.length]
    el.setSelectionRange(start, end)
  }
  void nextTick(() => apply(false))
  let timer: ReturnType<typeof setTimeout> | null = null
  if (again) timer = setTimeout(() => apply(true), REFOCUS_MS)
  return () => {
    if (timer) clearTimeout(timer)
  }
}
