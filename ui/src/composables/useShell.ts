// The application shell's state and operations: the shown view and its persistence, the start-up
// sequence, the global shortcuts, session selection and closing, and "Open in Terminal". App.vue
// draws it; everything that decides lives here.
import { computed, nextTick, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { isEditableTarget, isInCodeEditor, onKeymapAction } from '../lib/keymap'
import { decideShellKey, type ShellView } from '../lib/shellKeys'
import { readStored, writeStored } from '../lib/storage'
import { cdCommand } from '../lib/terminalCommand'
import { useSettingsStore } from '../stores/settings'
import { useSftpStore } from '../stores/sftp'
import { isFtpSession, useSshStore } from '../stores/ssh'
import { useThemeStore } from '../stores/theme'
import { useVaultStore } from '../stores/vault'
import { useWindowStore } from '../stores/window'

export const ACTIVE_TAB_KEY = 'velmoxia_active_tab'

// A held key repeats an action at most this often; also folds the terminal's double report of one press.
export const REPEAT_GUARD_MS = 150

export interface PtySize {
  cols: number
  rows: number
}

function scrollTabIntoView(sessionId: string) {
  const tab = [...document.querySelectorAll('[data-session-id]')].find(
    (element) => element.getAttribute('data-session-id') === sessionId,
  )
  tab?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' })
}

export function useShell() {
  // Created in this order: the theme store applies the saved colours before anything is drawn.
  const ssh = useSshStore()
  const vault = useVaultStore()
  const sftp = useSftpStore()
  const settings = useSettingsStore()
  const theme = useThemeStore()
  const appWindow = useWindowStore()

  const activeTab = ref<ShellView>('terminal')
  const showConnectionManager = ref(false)
  const ptySize = ref<PtySize>({ cols: 80, rows: 24 })
  const isWindowMaximized = ref(false)

  const activeSession = computed(() => ssh.activeSession ?? null)
  const activeIsFtp = computed(() => isFtpSession(activeSession.value))

  watch(activeTab, (tab) => writeStored(ACTIVE_TAB_KEY, tab), { flush: 'sync' })
  watch(
    () => ssh.activeSessionId,
    (id) => void sftp.switchSession(id ?? ''),
  )

  let lastAction: string | null = null
  let lastActionAt = 0
  let tornDown = false
  let stopKeymapListener: (() => void) | null = null
  let stopResizeSubscription: (() => void) | null = null

  function selectSession(id: string) {
    ssh.setActiveSession(id)
    const record = ssh.sessions.find((s) => s.sessionId === id)
    void sftp.switchSession(id, record?.defaultRemotePath)
    if (isFtpSession(record)) activeTab.value = 'sftp'
    void nextTick(() => scrollTabIntoView(id))
  }

  async function closeSession(id: string) {
    sftp.clearSession(id)
    await ssh.disconnect(id)
  }

  function cycleSession(step: 1 | -1) {
    const list = ssh.sessions
    if (list.length < 2) return
    const at = list.findIndex((s) => s.sessionId === ssh.activeSessionId)
    // With no shown session, "next" starts at the first tab and "previous" at the last.
    const from = at === -1 ? (step === 1 ? -1 : 0) : at
    selectSession(list[(from + step + list.length) % list.length].sessionId)
  }

  function toggleSettings(tab: 'keymap') {
    if (settings.isSettingsModalOpen) settings.closeSettings()
    else settings.openSettings(tab)
  }

  function dispatchShellAction(action: string) {
    const now = Date.now()
    if (action === lastAction && now - lastActionAt < REPEAT_GUARD_MS) return
    lastAction = action
    lastActionAt = now
    switch (action) {
      case 'openKeymap':
        toggleSettings('keymap')
        break
      case 'toggleView':
        activeTab.value = activeIsFtp.value || activeTab.value === 'terminal' ? 'sftp' : 'terminal'
        break
      case 'switchToTerminal':
        if (!activeIsFtp.value) activeTab.value = 'terminal'
        break
      case 'switchToFiles':
        activeTab.value = 'sftp'
        break
      case 'nextSession':
        cycleSession(1)
        break
      case 'prevSession':
        cycleSession(-1)
        break
    }
  }

  function onShellKeyDown(event: KeyboardEvent) {
    const decision = decideShellKey(event, {
      activeTab: activeTab.value,
      keymaps: settings.keymaps,
      isSettingsOpen: settings.isSettingsModalOpen,
      isConnectionManagerShown: showConnectionManager.value,
      isVaultModalShown: vault.showModal,
    })
    if (decision.preventDefault) event.preventDefault()
    if (decision.stopPropagation) event.stopPropagation()
    if (decision.effect?.kind === 'toggleSettings') toggleSettings('keymap')
    else if (decision.effect?.kind === 'dispatch') dispatchShellAction(decision.effect.action)
  }

  // The web view's own menu only where text is typed, never in the terminal or the code editor.
  function onPageContextMenu(event: Event) {
    if (isInCodeEditor(event.target) || !isEditableTarget(event.target)) event.preventDefault()
  }

  // A file dropped where no view takes it would make the web view open it in place of the page.
  function onPageDrag(event: DragEvent) {
    event.preventDefault()
  }

  function openPathInTerminal(path: string, sessionId?: string | null) {
    const command = cdCommand(path)
    if (command === null) {
      console.warn('Refusing to open a folder whose name holds control characters:', JSON.stringify(path))
      return
    }
    const target = sessionId || ssh.activeSessionId
    if (!target) return
    if (target !== ssh.activeSessionId) selectSession(target)
    activeTab.value = 'terminal'
    void ssh.writeStdin(target, command)
  }

  async function refreshMaximized() {
    isWindowMaximized.value = await appWindow.isMaximized()
  }

  async function trackWindowMaximized() {
    if (!appWindow.insideWindow()) return
    const failed = (error: unknown) => console.warn('Failed to listen to window resize:', error)
    try {
      await refreshMaximized()
    } catch (error) {
      failed(error)
      return
    }
    if (tornDown) return
    stopResizeSubscription = appWindow.followResize(() => void refreshMaximized().catch(failed), failed)
  }

  function restoredView(): ShellView | null {
    const stored = readStored(ACTIVE_TAB_KEY)
    if (!stored) return null
    // Anything but the two views (an older build's name, a hand edit) would leave the window blank.
    return stored === 'sftp' || stored === 'terminal' ? stored : 'terminal'
  }

  async function start() {
    theme.applyThemeToDom(theme.currentTheme)
    window.addEventListener('keydown', onShellKeyDown, true)
    window.addEventListener('contextmenu', onPageContextMenu)
    window.addEventListener('dragover', onPageDrag)
    window.addEventListener('drop', onPageDrag)
    stopKeymapListener = onKeymapAction((action) => {
      if (showConnectionManager.value || settings.isSettingsModalOpen || vault.showModal) return
      dispatchShellAction(action)
    })
    await vault.init()
    await ssh.restoreSessions()
    if (ssh.activeSessionId) void sftp.switchSession(ssh.activeSessionId)
    const view = restoredView()
    if (view) activeTab.value = view
    if (activeIsFtp.value) activeTab.value = 'sftp'
    await trackWindowMaximized()
  }

  function teardown() {
    tornDown = true
    window.removeEventListener('keydown', onShellKeyDown, true)
    window.removeEventListener('contextmenu', onPageContextMenu)
    window.removeEventListener('dragover', onPageDrag)
    window.removeEventListener('drop', onPageDrag)
    stopKeymapListener?.()
    stopKeymapListener = null
    stopResizeSubscription?.()
    stopResizeSubscription = null
  }

  onMounted(() => void start())
  onBeforeUnmount(teardown)

  return {
    ssh,
    settings,
    activeTab,
    activeSession,
    activeIsFtp,
    showConnectionManager,
    ptySize,
    isWindowMaximized,
    selectSession,
    closeSession,
    openPathInTerminal,
    dispatchShellAction,
  }
}
