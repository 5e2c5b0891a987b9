// The file view's watch over the active session: a probe every 25 s (a gap of more than 40 s
// between two ticks means the computer slept, which is checked twice), a banner with a countdown
// when the session no longer answers, and reconnecting it through the session store until that
// succeeds or the banner is dismissed. Both timers stop when the owner unmounts.
import { computed, onBeforeUnmount, ref } from 'vue'
import { useSftpStore } from '../stores/sftp'
import { useSshStore } from '../stores/ssh'

export const HEALTH_INTERVAL_MS = 25_000
export const WAKE_GAP_MS = 40_000
export const SECOND_PROBE_DELAY_MS = 1_500
export const FIRST_COUNTDOWN_S = 5
export const RETRY_COUNTDOWN_S = 10

export function useHealthCheck() {
  const sftp = useSftpStore()
  const ssh = useSshStore()

  const bannerShown = ref(false)
  const countdown = ref(0)
  const reconnecting = ref(false)
  let healthTimer: ReturnType<typeof setInterval> | null = null
  let countdownTimer: ReturnType<typeof setInterval> | null = null
  let lastTick = 0
  let stopped = false

  const bannerTitle = computed(() => {
    const protocol = ssh.activeSession?.protocol
    if (protocol === 'ftps') return 'FTPS Connection Dropped'
    if (protocol === 'ftp') return 'FTP Connection Dropped'
    return 'SFTP Connection Dropped'
  })

  const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

  function stopCountdown() {
    if (countdownTimer) clearInterval(countdownTimer)
    countdownTimer = null
  }

  function startCountdown(seconds: number) {
    stopCountdown()
    countdown.value = seconds
    countdownTimer = setInterval(() => {
      countdown.value -= 1
      if (countdown.value <= 0) {
        stopCountdown()
        void autoReconnect()
      }
    }, 1000)
  }

  function showDisconnected() {
    if (bannerShown.value || reconnecting.value || stopped) return
    bannerShown.value = true
    startCountdown(FIRST_COUNTDOWN_S)
  }

  function dismissBanner() {
    stopCountdown()
    bannerShown.value = false
  }

  async function autoReconnect() {
    const sessionId = ssh.activeSessionId
    if (!sessionId || reconnecting.value || stopped) return
    reconnecting.value = true
    stopCountdown()
    const folder = sftp.remotePath
    try {
      const newId = await ssh.reconnect(sessionId)
      bannerShown.value = false
      await sftp.switchSession(newId)
      if (folder && folder !== '.') await sftp.fetchRemoteDir(newId, folder)
    } catch (error) {
      console.warn('Auto-reconnect failed:', error)
      if (!stopped) startCountdown(RETRY_COUNTDOWN_S)
    } finally {
      reconnecting.value = false
    }
  }

  async function tick() {
    const now = Date.now()
    const woke = now - lastTick > WAKE_GAP_MS
    lastTick = now
    const sessionId = ssh.activeSessionId
    if (!sessionId || reconnecting.value) return
    const healthy = await sftp.checkSessionHealth(sessionId)
    if (!healthy || woke) {
      await wait(SECOND_PROBE_DELAY_MS)
      if (stopped || ssh.activeSessionId !== sessionId) return
      if (!(await sftp.checkSessionHealth(sessionId))) showDisconnected()
      return
    }
    bannerShown.value = false
  }

  function startHealthCheck() {
    if (healthTimer) clearInterval(healthTimer)
    lastTick = Date.now()
    healthTimer = setInterval(() => void tick(), HEALTH_INTERVAL_MS)
  }

  // The window is online again: a healthy session hides the banner, a dead one is reconnected now.
  async function onOnline() {
    const sessionId = ssh.activeSessionId
    if (!sessionId) return
    if (await sftp.checkSessionHealth(sessionId)) bannerShown.value = false
    else void autoReconnect()
  }

  function stop() {
    stopped = true
    if (healthTimer) clearInterval(healthTimer)
    healthTimer = null
    stopCountdown()
  }

  onBeforeUnmount(stop)

  return { bannerShown, bannerTitle, countdown, reconnecting, startHealthCheck, showDisconnected, dismissBanner, autoReconnect, onOnline, stop }
}
