// Focuses (and selects) a field after the next rendering and again after `delays` milliseconds, so
// that the focus holds whatever else grabs it while a dialog opens. Pending timers end on unmount.
//
// No later pass ever selects text the user has typed since the first one: on a busy machine a late
// timer would let the next key replace what was typed. What a later pass does otherwise:
// - 'take-back' (the default): a field the user is in keeps its caret; a field that lost the focus
//   gets it back, its text selected again, unless the user moved it: after typing in the field, or
//   into another field of the same dialog (typing a password, then its confirmation, before a late
//   timer would have sent the rest of the confirmation into the password).
// - 'restore' (the file-operation dialogs, whose opening animation may take the focus and the
//   selection): unless the text was typed in, focus and selection are set again as at first.
import { nextTick, onBeforeUnmount } from 'vue'

export interface FocusOptions {
  // The part of the text to select, [start, end); all of it by default.
  range?: () => [number, number]
  later?: 'take-back' | 'restore'
}

// Whether `other` is a field of the dialog that holds `field`.
function inSameDialog(field: HTMLElement, other: Element | null) {
  if (!other || !other.matches('input, textarea, select, [contenteditable]')) return false
  const dialog = field.closest('[role="dialog"]')
  return !!dialog && dialog.contains(other)
}

export function useRepeatedFocus(delays: number[] = [30, 100]) {
  const timers = new Set<ReturnType<typeof setTimeout>>()

  // Answers a function that ends this call's pending passes.
  function focusField(target: () => HTMLInputElement | null | undefined, options: FocusOptions = {}) {
    let firstValue: string | null = null
    const select = (field: HTMLInputElement) => {
      if (!options.range) return field.select()
      const [start, end] = options.range()
      field.setSelectionRange(start, end)
    }
    const apply = () => {
      const field = target()
      if (!field) return
      field.focus()
      select(field)
      firstValue = field.value
    }
    const applyAgain = () => {
      const field = target()
      if (!field) return
      if (firstValue === null) return apply()
      const typed = field.value !== firstValue
      if (options.later === 'restore') {
        if (typed) return
        field.focus()
        return select(field)
      }
      if (typed || document.activeElement === field || inSameDialog(field, document.activeElement)) return
      field.focus()
      select(field)
    }
    void nextTick(apply)
    const mine: ReturnType<typeof setTimeout>[] = []
    for (const delay of delays) {
      const timer = setTimeout(() => {
        timers.delete(timer)
        applyAgain()
      }, delay)
      timers.add(timer)
      mine.push(timer)
    }
    return () => {
      for (const timer of mine) {
        clearTimeout(timer)
        timers.delete(timer)
      }
    }
  }

  onBeforeUnmount(() => {
    for (const timer of timers) clearTimeout(timer)
    timers.clear()
  })

  return { focusField }
}
