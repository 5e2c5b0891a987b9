// Keyboard and focus rules shared by the file-operation dialogs: while a dialog is shown, Escape
// (caught on the window in the capture phase, so nothing behind the dialog sees it) runs the
// dialog's close action; and a name field is focused with its text (or a part of it) selected when
// the dialog opens, and once more a moment later, when the opening animation may have taken it.
import { onBeforeUnmount, watch, type Ref, type WatchSource } from 'vue'
import { useRepeatedFocus } from './useRepeatedFocus'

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

// The name field's focus of a dialog: focused with [start, end) of its text selected (all of it by
// default) when the dialog opens and again 50 ms later, unless the user has typed in it meanwhile.
// Call it in the dialog's setup; what it answers focuses the field and answers a function that
// ends the pending pass.
export function useNameFieldFocus(field: Ref<HTMLInputElement | null>) {
  const { focusField } = useRepeatedFocus([REFOCUS_MS])
  return (range?: () => [number, number]) => focusField(() => field.value, { range, later: 'restore' })
}
