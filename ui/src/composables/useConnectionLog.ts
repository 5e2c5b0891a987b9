// The connection manager's log: lines the page writes itself plus every "ssh:connect_log" line the
// native side reports while the manager is shown. The subscription ends when the manager closes,
// also when it was only established after the close.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { connectLogType, logTime, type LogLine, type LogLineType } from '../lib/connectionProfiles'
import { useSshStore } from '../stores/ssh'

export function useConnectionLog() {
  const ssh = useSshStore()
  const lines = ref<LogLine[]>([])
  let stop: (() => void) | null = null

  function log(message: string, type: LogLineType = 'info') {
    lines.value = [...lines.value, { time: logTime(new Date()), message, type }]
  }

  function clear() {
    lines.value = []
  }

  onMounted(() => {
    stop = ssh.followConnectLog((text) => log(text, connectLogType(text)))
  })

  onBeforeUnmount(() => {
    stop?.()
    stop = null
  })

  return { lines, log, clear }
}
