// Focuses (and selects) a field after the next rendering and again after `delays` milliseconds, so
// that the focus holds whatever else grabs it while a dialog opens. Pending timers end on unmount.
import { nextTick, onBeforeUnmount } from 'vue'

export function useRepeatedFocus(delays: number[] = [30, 100]) {
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function focusField(target: () => HTMLInputElement | null | undefined) {
    let firstValue: string | null = null
    const apply = () => {
      const field = target()
      if (!field) return
      field.focus()
      field.select()
      firstValue = field.value
    }
    // Later passes only take the focus back: a field the user is already in, or has typed in, keeps
    // its text and caret (selecting it again would let the next key replace what was typed).
    const applyAgain = () => {
      const field = target()
      if (!field) return
      if (firstValue === null) return apply()
      if (document.activeElement === field) return
      field.focus()
      if (field.value === firstValue) field.select()
    }
    void nextTick(apply)
    for (const delay of delays) {
      const timer = setTimeout(() => {
        timers.delete(timer)
        applyAgain()
      }, delay)
      timers.add(timer)
    }
  }

  onBeforeUnmount(() => {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  })

  return { focusField }
}
