// Focuses (and selects) a field after the next rendering and again after `delays` milliseconds, so
// that the focus holds whatever else grabs it while a dialog opens. Pending timers end on unmount.
import { nextTick, onBeforeUnmount } from 'vue'

export function useRepeatedFocus(delays: number[] = [30, 100]) {
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function focusField(target: () => HTMLInputElement | null | undefined) {
    const apply = () => {
      const field = target()
      if (!field) return
      field.focus()
      field.select()
    }
    void nextTick(apply)
    for (const delay of delays) {
      const timer = setTimeout(() => {
        timers.delete(timer)
        apply()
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
