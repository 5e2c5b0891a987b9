// The connection manager's log: lines the page writes itself plus every "ssh:connect_log" line the
// native side reports while the manager is shown. The subscription ends when the manager closes,
// also when it was only established after the close.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { listen, type UnlistenFn } from '../bridge'
import { connectLogType, logTime, type LogLine, type LogLineType } from '../lib/connectionProfiles'

export function useConnectionLog() {
  const lines = ref<LogLine[]>([])
  let stop: UnlistenFn | null = null
  let closed = false

  function log(message: string, type: LogLineType = 'info') {
    lines.value = [...lines.value, { time: logTime(new Date()), message, type }]
  }

  function clear() {
    lines.value = []
  }

  onMounted(async () => {
    try {
      const unlisten = await listen<string>('ssh:connect_log', (event) => {
        const text = String(event.payload ?? '')
        log(text, connectLogType(text))
      })
      if (closed) unlisten()
      else stop = unlisten
    } catch (error) {
      console.warn('Failed to listen to ssh:connect_log', error)
    }
  })

  onBeforeUnmount(() => {
    closed = true
    stop?.()
    stop = null
  })

  return { lines, log, clear }
}
