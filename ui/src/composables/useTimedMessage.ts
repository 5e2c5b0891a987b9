// A message that empties itself after a while. A newer message restarts the wait, so an older
// timer never clears it early; the timer goes with the owning component.
import { onBeforeUnmount, ref } from 'vue'

export function useTimedMessage<T>() {
  const message = ref<T | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null

  function clearTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function show(value: T, ms: number) {
    clearTimer()
    message.value = value as never
    timer = setTimeout(() => {
      timer = null
      message.value = null
    }, ms)
  }

  function clear() {
    clearTimer()
    message.value = null
  }

  onBeforeUnmount(clearTimer)
  return { message, show, clear }
}
