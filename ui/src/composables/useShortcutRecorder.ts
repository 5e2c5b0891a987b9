// Records one keyboard shortcut for a keymap action: while recording, a window key-down listener in
// the capture phase takes every key press. Escape stops without storing, a modifier held alone
// shows what is held so far, any other key is handed to `store` and ends the recording. The
// listener goes when recording stops and when the owning component is unmounted.
import { computed, onBeforeUnmount, ref } from 'vue'
import { shortcutFromKeyEvent } from '../lib/keymap'

export const RECORDING_PROMPT = 'Press keys...'

export function useShortcutRecorder(store: (actionId: string, shortcut: string) => void) {
  const recordingActionId = ref<string | null>(null)
  const recordingHint = ref('')
  let listening = false

  function onKeyDown(event: KeyboardEvent) {
    event.preventDefault()
    event.stopPropagation()
    if (event.key === 'Escape') {
      stop()
      return
    }
    const capture = shortcutFromKeyEvent(event)
    if (capture.isModifierOnly) {
      recordingHint.value = capture.display
      return
    }
    const actionId = recordingActionId.value
    if (actionId && capture.shortcut) store(actionId, capture.shortcut)
    stop()
  }

  function start(actionId: string) {
    recordingActionId.value = actionId
    recordingHint.value = RECORDING_PROMPT
    if (!listening) {
      window.addEventListener('keydown', onKeyDown, true)
      listening = true
    }
  }

  function stop() {
    recordingActionId.value = null
    recordingHint.value = ''
    if (listening) {
      window.removeEventListener('keydown', onKeyDown, true)
      listening = false
    }
  }

  onBeforeUnmount(stop)

  return { recordingActionId, recordingHint, isRecording: computed(() => recordingActionId.value !== null), start, stop }
}

export type ShortcutRecorder = ReturnType<typeof useShortcutRecorder>
