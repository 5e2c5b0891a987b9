// The connection manager's state and gestures: the list view (search, folder filter, sections, the
// folder and profile dialogs), the profile editor with saving, quick connect, the password prompt,
// and the hand-over of a profile to the session store. ConnectionManagerModal creates it once and
// hands it to its parts.
import { computed, inject, nextTick, onBeforeUnmount, reactive, ref, type InjectionKey } from 'vue'
import {
  ALL_FOLDERS,
  UNGROUPED_FILTER,
  failureMessage,
  folderList,
  folderMemberCount,
  friendlyError,
  profileSections,
  switchProtocol,
  type EditorProtocol,
} from '../lib/connectionProfiles'
import type { SshAuthMethod } from '../lib/connectSettings'
import { useKeychainStore, type SavedConnectionProfile } from '../stores/keychain'
import { useSshStore } from '../stores/ssh'
import { useVaultStore } from '../stores/vault'
import { useConnectionLog } from './useConnectionLog'

export const NOTICE_MS = 3500 // how long a success notice stays

export type ManagerView = 'list' | 'add' | 'edit'

export interface ManagerEvents {
  connected: (sessionId: string) => void
  close: () => void
}

const failWith = (message: string) => new Error(message)

export function useConnectionManager(events: ManagerEvents) {
  const keychain = useKeychainStore()
  const vault = useVaultStore()
  const ssh = useSshStore()
  const connectionLog = useConnectionLog()
  const { log } = connectionLog

  const view = ref<ManagerView>('list')
  const editingId = ref<string | null>(null)
  const connecting = ref(false)
  const connectingId = ref<string | null>(null)
  const connectingName = ref<string | null>(null)
  const errorBanner = ref<string | null>(null)
  const notice = ref<string | null>(null)
  const search = ref('')
  const folderFilter = ref<string>(ALL_FOLDERS)
  const collapsed = ref(new Set<string>())
  const saving = ref(false)
  const browsing = ref(false)

  const folders = computed(() => folderList(keychain.profiles))
  const sections = computed(() => profileSections(keychain.profiles, search.value, folderFilter.value))
  const profileCount = computed(() => keychain.profiles.length)
  const inVault = (id: string | null | undefined) => !!id && vault.isConfigured && vault.hasSecretInVault(id)

  // --- notices ---------------------------------------------------------------------------------
  let noticeTimer: ReturnType<typeof setTimeout> | null = null
  function showNotice(text: string) {
    notice.value = text
    if (noticeTimer) clearTimeout(noticeTimer)
    noticeTimer = setTimeout(() => {
      noticeTimer = null
      notice.value = null
    }, NOTICE_MS)
  }
  function dismissNotice() {
    if (noticeTimer) clearTimeout(noticeTimer)
    noticeTimer = null
    notice.value = null
  }
  onBeforeUnmount(() => {
    if (noticeTimer) clearTimeout(noticeTimer)
  })

  async function vaultAction() {
    const wasConfigured = vault.isConfigured
    if (await vault.promptUnlock()) showNotice(wasConfigured ? 'Master Password Vault unlocked' : 'Master Password Vault created and unlocked')
  }

  function toggleSection(name: string) {
    const next = new Set(collapsed.value)
    if (!next.delete(name)) next.add(name)
    collapsed.value = next
  }

  // --- editor form -----------------------------------------------------------------------------
  const form = reactive({
    name: '',
    group: '',
    protocol: 'sftp' as EditorProtocol,
    host: '',
    port: 22 as number | string,
    username: '',
    authType: 'Password',
    secret: '',
    keyPath: '',
    defaultRemotePath: '',
    saveToKeychain: true,
  })

  function openEditor(profile?: SavedConnectionProfile) {
    const isFolder = folderFilter.value !== ALL_FOLDERS && folderFilter.value !== UNGROUPED_FILTER
    Object.assign(form, {
      name: profile?.name ?? '',
      group: profile ? (profile.group ?? '') : isFolder ? folderFilter.value : '',
      protocol: ((profile?.protocol || 'sftp') as EditorProtocol),
      host: profile?.host ?? '',
      port: profile?.port ?? 22,
      username: profile?.username ?? '',
      authType: profile?.auth_type || 'Password',
      secret: '',
      keyPath: profile?.key_path ?? '',
      defaultRemotePath: profile?.default_remote_path ?? '',
      saveToKeychain: profile ? profile.has_saved_secret : true,
    })
    editingId.value = profile?.id ?? null
    view.value = profile ? 'edit' : 'add'
    errorBanner.value = null
  }

  function cancelEditor() {
    editingId.value = null
    errorBanner.value = null
    view.value = 'list'
  }

  function setProtocol(protocol: EditorProtocol) {
    const next = switchProtocol(protocol, Number(form.port), form.authType)
    form.protocol = protocol
    if (form.port !== '' && !Number.isNaN(Number(form.port))) form.port = next.port
    form.authType = next.authType
  }

  async function browseKeyFile() {
    browsing.value = true
    try {
      const path = await keychain.pickKeyFile()
      if (path) form.keyPath = path
    } catch (error) {
      console.warn('Failed to pick key file:', error)
    } finally {
      browsing.value = false
    }
  }

  // --- connecting ------------------------------------------------------------------------------
  function releaseConnecting() {
    connecting.value = false
    connectingId.value = null
    connectingName.value = null
  }

  async function connectProfile(profile: SavedConnectionProfile, auth: SshAuthMethod) {
    const startFolder = profile.default_remote_path ?? undefined
    let sessionId: string
    if (profile.protocol === 'ftp' || profile.protocol === 'ftps') {
      const secure = profile.protocol === 'ftps'
      const password = auth.type === 'Password' ? auth.value : ''
      log(`Connecting via ${secure ? 'FTPS' : 'FTP'} to ${profile.host}:${profile.port}...`, 'info')
      sessionId = await ssh.connectFtp(
        { host: profile.host, port: profile.port, username: profile.username, ...(password ? { password } : {}), secure },
        startFolder,
      )
      log('FTP session ready. Launching...', 'success')
    } else {
      log(`Connecting via SSH to ${profile.host}:${profile.port}...`, 'info')
      sessionId = await ssh.connect({ host: profile.host, port: profile.port, username: profile.username, auth }, startFolder)
      log('SSH session established. Launching...', 'success')
    }
    events.connected(sessionId)
    events.close()
  }

  // The vault's secret of a profile, or the credential store's; undefined when the unlock was cancelled.
  async function savedSecret(id: string): Promise<string | null | undefined> {
    if (inVault(id)) {
      const secret = await vault.getSecret(id)
      return secret === null ? undefined : secret
    }
    return keychain.getSecret(id)
  }

  async function quickConnect(profile: SavedConnectionProfile) {
    if (connecting.value) return
    errorBanner.value = null
    connectionLog.clear()
    connecting.value = true
    connectingId.value = profile.id
    connectingName.value = profile.name
    log(`Initiating connection to "${profile.name}" (${profile.username}@${profile.host}:${profile.port})...`, 'info')
    try {
      if (!vault.isInitialized) await vault.init()
      if (profile.auth_type === 'Password') {
        let secret: string | null = null
        if (profile.has_saved_secret) {
          log('Checking encrypted vault for saved credentials...', 'info')
          const found = await savedSecret(profile.id)
          if (found === undefined) return log('Master password unlock cancelled.', 'error')
          secret = found
        }
        if (!secret) {
          log(
            profile.has_saved_secret && !vault.isConfigured
              ? 'Master password vault is not set up yet. Waiting for password input...'
              : 'No saved password found. Waiting for password input...',
            'info',
          )
          openPrompt(profile)
          return
        }
        log('Credentials found. Connecting...', 'info')
        await connectProfile(profile, { type: 'Password', value: secret })
      } else {
        let passphrase: string | null = null
        if (profile.has_saved_secret) {
          log('Checking encrypted vault for key passphrase...', 'info')
          const found = await savedSecret(profile.id)
          if (found === undefined) return log('Master password unlock cancelled.', 'error')
          passphrase = found
        }
        await connectProfile(profile, {
          type: 'KeyFile',
          value: { path: profile.key_path ?? '', ...(passphrase ? { passphrase } : {}) },
        })
      }
    } catch (error) {
      console.warn('Quick connect failed:', error)
      const text = friendlyError(failureMessage(error), profile.host, profile.port, profile.username)
      errorBanner.value = text
      log(`Error: ${text}`, 'error')
    } finally {
      releaseConnecting()
    }
  }

  // --- saving from the editor ------------------------------------------------------------------
  async function saveForm(connectAfter: boolean) {
    errorBanner.value = null
    if (connectAfter) {
      connecting.value = true
      connectionLog.clear()
    } else saving.value = true
    try {
      if (!vault.isInitialized) await vault.init()
      const host = form.host.trim()
      if (!host) throw failWith('Please enter a host or IP address')
      const username = form.username.trim()
      if (!username) throw failWith('Please enter an SSH username')
      const port = Number(form.port) || 22
      const saved = view.value === 'edit' ? keychain.profiles.find((p) => p.id === editingId.value) : undefined
      const isSftp = form.protocol === 'sftp'
      const authType = isSftp ? form.authType : 'Password'
      if (authType === 'Password') {
        if (!saved && connectAfter && form.secret === '') throw failWith('Please enter an SSH password')
      } else if (!form.keyPath.trim()) throw failWith('Please specify or browse for your private key file')

      const id = editingId.value ?? `prof-${Date.now()}`
      const name = form.name.trim() || `${username}@${host}`
      const group = form.group.trim()
      const remotePath = form.defaultRemotePath.trim()
      if (connectAfter) {
        connectingId.value = id
        connectingName.value = name
        log(`Initiating connection to "${name}" (${host}:${port})...`, 'info')
      }
      const newSecret = form.secret.trim() !== ''
      const keptSecret = !!saved?.has_saved_secret && inVault(id)
      let profile: SavedConnectionProfile = {
        id,
        name,
        ...(group ? { group } : {}),
        protocol: form.protocol,
        host,
        port,
        username,
        auth_type: authType,
        ...(isSftp && authType === 'KeyFile' ? { key_path: form.keyPath.trim() } : {}),
        has_saved_secret: form.saveToKeychain ? newSecret || keptSecret : false,
        ...(remotePath ? { default_remote_path: remotePath } : {}),
        created_at: saved?.created_at || Math.floor(Date.now() / 1000),
      }

      if (!form.saveToKeychain) {
        profile = await keychain.saveProfile(profile)
        await vault.deleteSecret(id)
      } else if (newSecret) {
        const wasConfigured = vault.isConfigured
        if (connectAfter)
          log(
            wasConfigured ? 'Saving credentials to encrypted vault...' : 'Master password vault not set up yet. Prompting to create master password...',
            'info',
          )
        if (!(await vault.saveSecret(id, form.secret)))
          throw failWith(
            wasConfigured
              ? 'Master password vault unlock was cancelled. Unlock the vault to save the password, or uncheck "Save password in Encrypted Vault".'
              : 'Master password setup was cancelled. Create a master password to save the password, or uncheck "Save password in Encrypted Vault".',
          )
        profile = await keychain.saveProfile({ ...profile, has_saved_secret: true })
      } else {
        profile = await keychain.saveProfile(profile)
      }

      if (!connectAfter) {
        const edited = view.value === 'edit'
        view.value = 'list'
        editingId.value = null
        showNotice(edited ? `Profile "${name}" updated successfully` : `Profile "${name}" saved successfully`)
        return
      }

      let secret = form.secret
      if (secret === '' && saved?.has_saved_secret && form.saveToKeychain) {
        if (inVault(id)) {
          const found = await vault.getSecret(id)
          if (found === null) throw failWith('Master password unlock cancelled.')
          secret = found
        } else secret = (await keychain.getSecret(id)) ?? ''
      }
      if (authType === 'Password' && secret === '') {
        view.value = 'list'
        releaseConnecting()
        await quickConnect(profile)
        return
      }
      await connectProfile(
        profile,
        authType === 'Password'
          ? { type: 'Password', value: secret }
          : { type: 'KeyFile', value: { path: form.keyPath.trim(), ...(secret ? { passphrase: secret } : {}) } },
      )
    } catch (error) {
      console.warn('Save failed:', error)
      const text = friendlyError(failureMessage(error), form.host.trim(), Number(form.port) || 22, form.username.trim())
      errorBanner.value = text
      if (connectAfter) log(`Error: ${text}`, 'error')
    } finally {
      connecting.value = false
      saving.value = false
      connectingId.value = null
      connectingName.value = null
    }
  }

  // --- password prompt -------------------------------------------------------------------------
  const prompt = reactive({
    open: false,
    profile: null as SavedConnectionProfile | null,
    password: '',
    remember: true,
    error: null as string | null,
    busy: false,
  })

  function openPrompt(profile: SavedConnectionProfile) {
    Object.assign(prompt, { open: true, profile, password: '', remember: true, error: null, busy: false })
  }

  function closePrompt() {
    Object.assign(prompt, { open: false, profile: null, password: '', error: null, busy: false })
  }

  async function submitPrompt() {
    const profile = prompt.profile
    if (!profile || prompt.busy) return
    const password = prompt.password
    if (!password) {
      prompt.error = 'Please enter a password'
      return
    }
    prompt.error = null
    prompt.busy = true
    connecting.value = true
    connectingId.value = profile.id
    connectingName.value = profile.name
    connectionLog.clear()
    log(`Starting connection to "${profile.name}" (${profile.username}@${profile.host}:${profile.port})...`, 'info')
    try {
      if (prompt.remember) {
        if (!vault.isInitialized) await vault.init()
        const wasConfigured = vault.isConfigured
        log(
          wasConfigured ? 'Saving credentials to encrypted vault...' : 'Master password vault not set up yet. Prompting to create master password...',
          'info',
        )
        if (!(await vault.saveSecret(profile.id, password)))
          throw failWith(
            wasConfigured
              ? 'Master password vault unlock was cancelled. Uncheck "Remember password in Encrypted Vault" to connect without saving.'
              : 'Master password setup was cancelled. Create a master password to save credentials, or uncheck "Remember password in Encrypted Vault".',
          )
        await keychain.saveProfile({ ...profile, has_saved_secret: true })
      }
      await connectProfile(profile, { type: 'Password', value: password })
      closePrompt()
    } catch (error) {
      const text = friendlyError(failureMessage(error), profile.host, profile.port, profile.username)
      prompt.error = text
      log(`Error: ${text}`, 'error')
    } finally {
      prompt.busy = false
      releaseConnecting()
    }
  }

  // --- folder and profile dialogs --------------------------------------------------------------
  const renameFolder = reactive({ open: false, oldName: '', newName: '', busy: false })
  const ungroup = reactive({ open: false, name: '', busy: false })
  const renameProfile = reactive({ profile: null as SavedConnectionProfile | null, newName: '', busy: false })
  const deleteDialog = reactive({ profile: null as SavedConnectionProfile | null, busy: false })

  const renameFolderCount = computed(() => folderMemberCount(keychain.profiles, renameFolder.oldName))
  const renameFolderMerges = computed(() => {
    const target = renameFolder.newName.trim()
    return target !== '' && target !== renameFolder.oldName && folders.value.includes(target)
  })
  const ungroupCount = computed(() => folderMemberCount(keychain.profiles, ungroup.name))

  function openRenameFolder(name: string) {
    Object.assign(renameFolder, { open: true, oldName: name, newName: name, busy: false })
    errorBanner.value = null
  }

  async function saveRenameFolder() {
    if (renameFolder.busy) return
    const target = renameFolder.newName.trim()
    if (!target) {
      errorBanner.value = 'Please enter a folder name'
      return
    }
    const old = renameFolder.oldName
    if (target === old) {
      renameFolder.open = false
      return
    }
    renameFolder.busy = true
    try {
      await keychain.renameGroup(old, target)
      if (folderFilter.value === old) folderFilter.value = target
      if (form.group === old) form.group = target
      renameFolder.open = false
      showNotice(`Folder renamed to "${target}"`)
    } catch (error) {
      errorBanner.value = failureMessage(error)
    } finally {
      renameFolder.busy = false
    }
  }

  function openUngroup(name: string) {
    Object.assign(ungroup, { open: true, name, busy: false })
  }

  async function confirmUngroup() {
    if (ungroup.busy) return
    const name = ungroup.name
    ungroup.busy = true
    try {
      await keychain.renameGroup(name, '')
      if (folderFilter.value === name) folderFilter.value = ALL_FOLDERS
      if (form.group === name) form.group = ''
      ungroup.open = false
      showNotice('Profiles moved to Ungrouped')
    } catch (error) {
      errorBanner.value = failureMessage(error)
    } finally {
      ungroup.busy = false
    }
  }

  function openRenameProfile(profile: SavedConnectionProfile) {
    Object.assign(renameProfile, { profile, newName: profile.name, busy: false })
    errorBanner.value = null
  }

  async function saveRenameProfile() {
    const profile = renameProfile.profile
    if (!profile || renameProfile.busy) return
    const target = renameProfile.newName.trim()
    if (!target) {
      errorBanner.value = 'Please enter a profile name'
      return
    }
    if (target === profile.name) {
      renameProfile.profile = null
      return
    }
    renameProfile.busy = true
    try {
      await keychain.renameProfile(profile.id, target)
      renameProfile.profile = null
      showNotice(`Profile renamed to "${target}"`)
    } catch (error) {
      errorBanner.value = failureMessage(error)
    } finally {
      renameProfile.busy = false
    }
  }

  function openDelete(profile: SavedConnectionProfile) {
    Object.assign(deleteDialog, { profile, busy: false })
  }

  async function confirmDelete() {
    const profile = deleteDialog.profile
    if (!profile || deleteDialog.busy) return
    deleteDialog.busy = true
    try {
      await keychain.deleteProfile(profile.id)
      await vault.deleteSecret(profile.id)
      deleteDialog.profile = null
      showNotice('Profile deleted')
    } catch (error) {
      console.warn('Failed to delete profile:', error)
    } finally {
      deleteDialog.busy = false
    }
  }

  // Focuses and selects a dialog field 50 ms after the next rendering.
  const focusTimers = new Set<ReturnType<typeof setTimeout>>()
  function focusSoon(target: () => HTMLInputElement | null | undefined) {
    void nextTick(() => {
      const timer = setTimeout(() => {
        focusTimers.delete(timer)
        const field = target()
        field?.focus()
        field?.select()
      }, 50)
      focusTimers.add(timer)
    })
  }
  onBeforeUnmount(() => focusTimers.forEach(clearTimeout))

  // Shown: load the profiles and the vault document without waiting.
  void keychain.loadProfiles()
  void vault.init()

  return {
    keychain,
    vault,
    logLines: connectionLog.lines,
    clearLog: connectionLog.clear,
    view,
    editingId,
    connecting,
    connectingId,
    connectingName,
    errorBanner,
    notice,
    search,
    folderFilter,
    collapsed,
    saving,
    browsing,
    folders,
    sections,
    profileCount,
    inVault,
    showNotice,
    dismissNotice,
    vaultAction,
    toggleSection,
    form,
    openEditor,
    cancelEditor,
    setProtocol,
    browseKeyFile,
    quickConnect,
    saveForm,
    prompt,
    openPrompt,
    closePrompt,
    submitPrompt,
    renameFolder,
    renameFolderCount,
    renameFolderMerges,
    openRenameFolder,
    saveRenameFolder,
    ungroup,
    ungroupCount,
    openUngroup,
    confirmUngroup,
    renameProfile,
    openRenameProfile,
    saveRenameProfile,
    deleteDialog,
    openDelete,
    confirmDelete,
    focusSoon,
  }
}

export type ConnectionManager = ReturnType<typeof useConnectionManager>
export const CONNECTION_MANAGER: InjectionKey<ConnectionManager> = Symbol('connection manager')

export function useManager(): ConnectionManager {
  const manager = inject(CONNECTION_MANAGER)
  if (!manager) throw new Error('useManager outside the connection manager')
  return manager
}
