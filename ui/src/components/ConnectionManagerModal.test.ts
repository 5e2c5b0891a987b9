// The connection manager over the real keychain, vault (WebCrypto) and ssh stores, with a fake
// bridge that keeps a profiles file and a vault file the way the native side does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { watch } from 'vue'
import { answer, calls, emit, listenerCount, resetBridge } from '../testing/fakeBridge'
import type { SavedConnectionProfile } from '../stores/keychain'
import { useVaultStore } from '../stores/vault'
import ConnectionManagerModal from './ConnectionManagerModal.vue'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)
// Every vault key takes 100000 rounds of key derivation: slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 })
const until = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 30_000, interval: 10 })

let profilesFile: SavedConnectionProfile[]
let vaultFile: string | null
let wrapper: VueWrapper | null = null
let warn: ReturnType<typeof vi.spyOn>

const stored = (extra: Partial<SavedConnectionProfile> & { id: string }): SavedConnectionProfile => ({
  name: extra.id,
  group: null,
  protocol: 'sftp',
  host: 'example.org',
  port: 22,
  username: 'root',
  auth_type: 'Password',
  key_path: null,
  has_saved_secret: false,
  default_remote_path: null,
  created_at: 1,
  ...extra,
})

// What the native side does with a saved profile: absent optional keys become null, 0 becomes now.
function nativeSave({ profile, secret }: Record<string, unknown>) {
  expect(secret).toBeNull()
  const p = profile as SavedConnectionProfile
  const record = stored({ ...p, group: p.group ?? null, key_path: p.key_path ?? null, default_remote_path: p.default_remote_path ?? null })
  if (!record.created_at) record.created_at = 1700000000
  const at = profilesFile.findIndex((x) => x.id === record.id)
  if (at >= 0) profilesFile[at] = record
  else profilesFile.push(record)
  return structuredClone(record)
}

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  profilesFile = []
  vaultFile = null
  answer('keychain_list_profiles', () => structuredClone(profilesFile))
  answer('keychain_save_profile', nativeSave)
  answer('keychain_delete_profile', ({ id }) => {
    profilesFile = profilesFile.filter((p) => p.id !== id)
    return null
  })
  answer('keychain_rename_group', ({ oldName, newName }) => {
    const target = String(newName).trim() || null
    let n = 0
    for (const p of profilesFile) if (p.group != null && p.group === oldName) (p.group = target), n++
    return n
  })
  answer('keychain_rename_profile', ({ id, newName }) => {
    const p = profilesFile.find((x) => x.id === id)
    if (!p) throw `Profile not found: ${id}`
    p.name = String(newName).trim()
    return structuredClone(p)
  })
  answer('keychain_get_secret', () => null)
  answer('vault_load_file', () => vaultFile)
  answer('vault_save_file', ({ content }) => {
    vaultFile = content as string
    return null
  })
  answer('vault_delete_file', () => {
    vaultFile = null
    return null
  })
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
})

async function open() {
  wrapper = mount(ConnectionManagerModal, { attachTo: document.body })
  await settle()
  return wrapper
}

async function settle() {
  for (let i = 0; i < 5; i++) {
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 0))
  }
}

const w = () => wrapper!
const find = (selector: string) => w().find(selector)
const text = (selector: string) => (find(selector).exists() ? find(selector).text() : null)
const click = async (selector: string) => {
  await find(selector).trigger('click')
  await settle()
}
const row = (id: string) => w().find(`[data-profile-id="${id}"]`)
const sentProfiles = () => calls.filter((c) => c.cmd === 'keychain_save_profile').map((c) => c.args.profile as SavedConnectionProfile)

async function fill(fields: Record<string, string>) {
  for (const [name, value] of Object.entries(fields)) await find(`[data-field="${name}"]`).setValue(value)
}

// Answers the master-password dialog as the user would, with `respond`; counts how often it opened.
function masterPassword(respond: (vault: ReturnType<typeof useVaultStore>) => Promise<boolean> | boolean) {
  const vault = useVaultStore()
  let shown = 0
  watch(
    () => vault.showModal,
    async (on) => {
      if (!on) return
      shown++
      await new Promise((resolve) => setTimeout(resolve, 5))
      vault.resolvePrompt(await respond(vault))
    },
    { flush: 'sync' },
  )
  return () => shown
}

async function vaultWith(master: string, secrets: Record<string, string>) {
  const vault = useVaultStore()
  await vault.setupMasterPassword(master)
  for (const [id, secret] of Object.entries(secrets)) await vault.saveSecret(id, secret)
  setActivePinia(createPinia()) // a fresh start: the vault is locked again
}

describe('the editor', () => {
  it.each<[string, Record<string, string>, string, string]>([
    ['no host', { username: 'u', password: 'p' }, 'save-connect', 'Please enter a host or IP address'],
    ['blank host', { host: '   ', username: 'u' }, 'save-only', 'Please enter a host or IP address'],
    ['no username', { host: 'h' }, 'save-only', 'Please enter an SSH username'],
    ['Save & Connect without a password', { host: 'h', username: 'u' }, 'save-connect', 'Please enter an SSH password'],
  ])('%s is refused before anything is saved', async (_name, fields, button, message) => {
    await open()
    await click('[data-action="new-profile"]')
    await fill(fields)
    await click(`[data-action="${button}"]`)
    expect(text('[data-error-banner]')).toBe(message)
    expect(sentProfiles()).toEqual([])
  })

  it('a key profile without a key file is refused; with one it stores key_path, and as FTP no key at all', async () => {
    await open()
    await click('[data-action="new-profile"]')
    await fill({ host: ' h ', username: ' u ' })
    await click('[data-auth="KeyFile"]')
    await click('[data-action="save-only"]')
    expect(text('[data-error-banner]')).toBe('Please specify or browse for your private key file')
    await fill({ 'key-path': ' /home/u/.ssh/id_ed25519 ', name: '', port: '', group: '  Work  ' })
    await click('[data-action="save-only"]')
    expect(sentProfiles()[0]).toMatchObject({ name: 'u@h', host: 'h', port: 22, group: 'Work', auth_type: 'KeyFile', key_path: '/home/u/.ssh/id_ed25519', has_saved_secret: false })
    expect(sentProfiles()[0].id).toMatch(/^prof-\d+$/)
    expect(text('[data-notice]')).toContain('Profile "u@h" saved successfully')

    await click('[data-action="edit"]')
    await click('[data-protocol="ftp"]')
    expect((find('[data-field="port"]').element as HTMLInputElement).value).toBe('21')
    await click('[data-action="save-changes"]')
    const ftp = sentProfiles()[1]
    expect([ftp.protocol, ftp.auth_type, 'key_path' in ftp, ftp.port, ftp.created_at]).toEqual(['ftp', 'Password', false, 21, sentProfiles()[0].created_at])
    expect(text('[data-notice]')).toContain('Profile "u@h" updated successfully')
  })

  it.each<[string, Array<[string, string]>]>([
    ['SFTP → FTP → FTPS → SFTP', [['ftp', '21'], ['ftps', '21'], ['sftp', '22']]],
  ])('the protocol switch moves the standard port: %s; a custom port stays', async (_name, steps) => {
    await open()
    await click('[data-action="new-profile"]')
    for (const [protocol, port] of steps) {
      await click(`[data-protocol="${protocol}"]`)
      expect((find('[data-field="port"]').element as HTMLInputElement).value).toBe(port)
    }
    await fill({ port: '2222' })
    for (const [protocol] of steps) {
      await click(`[data-protocol="${protocol}"]`)
      expect((find('[data-field="port"]').element as HTMLInputElement).value).toBe('2222')
    }
    await click('[data-protocol="ftp"]')
    expect(find('[data-auth="KeyFile"]').exists()).toBe(false)
    expect(find('[data-field="username"]').attributes('placeholder')).toBe('e.g. anonymous or ftpuser')
  })

  it('Save Profile Only of a new password profile with no password stores has_saved_secret false', async () => {
    await open()
    await click('[data-action="new-profile"]')
    await fill({ host: 'h', username: 'u' })
    await click('[data-action="save-only"]')
    expect(sentProfiles()[0].has_saved_secret).toBe(false)
    expect(vaultFile).toBeNull()
  })

  it('Save & Connect with no vault: creates the master password, keeps the password only in the vault, connects', async () => {
    answer('ssh_connect', () => 'session-1')
    const shown = masterPassword((vault) => vault.setupMasterPassword('master-pass'))
    await open()
    await click('[data-action="new-profile"]')
    await fill({ host: 'h', username: 'u', password: 'server-secret', 'remote-path': ' /srv ' })
    await find('form[data-view="editor"]').trigger('submit')
    await until(() => expect(w().emitted('close')).toBeTruthy())
    expect(shown()).toBe(1)
    expect(w().emitted('connected')).toEqual([['session-1']])
    expect(calls.find((c) => c.cmd === 'ssh_connect')!.args.config).toMatchObject({ host: 'h', port: 22, username: 'u', auth: { type: 'Password', value: 'server-secret' } })
    expect(sentProfiles().at(-1)).toMatchObject({ has_saved_secret: true, default_remote_path: '/srv' })
    // The password went only into the encrypted vault.
    const id = sentProfiles().at(-1)!.id
    expect(JSON.stringify(profilesFile)).not.toContain('server-secret')
    expect(vaultFile).not.toContain('server-secret')
    expect(JSON.parse(vaultFile!).entries[id]).toBeTruthy()
    expect(JSON.stringify(warn.mock.calls)).not.toContain('server-secret')
  })

  it('cancelling the set-up prompt fails the save with its message', async () => {
    masterPassword(() => false)
    await open()
    await click('[data-action="new-profile"]')
    await fill({ host: 'h', username: 'u', password: 'pw' })
    await click('[data-action="save-only"]')
    await until(() => expect(text('[data-error-banner]')).toContain('Master password setup was cancelled.'))
    expect(sentProfiles()).toEqual([])
  })

  it('editing a profile in the vault: blank keeps has_saved_secret, unticking drops it and its entry', async () => {
    profilesFile = [stored({ id: 'p1', has_saved_secret: true })]
    await vaultWith('master-pass', { p1: 'old-secret' })
    await open()
    expect(find('[data-badge="vault"]').exists()).toBe(true)
    await click('[data-action="edit"]')
    expect(text('[data-password-hint]')).toBe('(Leave blank to keep current saved password)')
    expect(find('[data-field="password"]').attributes('placeholder')).toBe('Enter new password or leave blank to keep existing')
    await click('[data-action="save-changes"]')
    expect(sentProfiles()[0].has_saved_secret).toBe(true)

    await click('[data-action="edit"]')
    await find('[data-field="save-to-vault"]').setValue(false)
    await click('[data-action="save-changes"]')
    expect(sentProfiles()[1].has_saved_secret).toBe(false)
    expect(JSON.parse(vaultFile!).entries).toEqual({})
    expect(find('[data-badge]').exists()).toBe(false)
  })

  it('Update & Connect of a password profile with no stored password returns to the list and asks for it', async () => {
    profilesFile = [stored({ id: 'p1', name: 'Box' })]
    await open()
    await click('[data-action="edit"]')
    await click('[data-action="update-connect"]')
    expect(find('[data-view="list"]').exists()).toBe(true)
    expect(find('[data-dialog="connection-password"]').exists()).toBe(true)
    expect(text('[data-dialog="connection-password"] h3')).toBe('Enter Password (SFTP)')
    expect(w().findAll('[data-log-line]').map((l) => l.text()).at(-1)).toContain('No saved password found. Waiting for password input...')
    expect(calls.some((c) => c.cmd === 'ssh_connect')).toBe(false)
  })

  it('the folder list picks, offers a new folder, and closes on a click outside', async () => {
    profilesFile = [stored({ id: 'a', group: 'Work' })]
    await open()
    await click('[data-chip="Work"]')
    await click('[data-action="new-profile"]')
    expect((find('[data-field="group"]').element as HTMLInputElement).value).toBe('Work')
    await find('[data-field="group"]').trigger('focus')
    expect(find('[data-folder-list]').exists()).toBe(true)
    await fill({ group: 'Clients' })
    expect(text('[data-folder-new]')).toBe('Create new folder: "Clients"')
    await click('[data-folder-option="Work"]')
    expect([(find('[data-field="group"]').element as HTMLInputElement).value, find('[data-folder-list]').exists()]).toEqual(['Work', false])
    await click('[data-action="toggle-folders"]')
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await settle()
    expect(find('[data-folder-list]').exists()).toBe(false)
  })

  it('Browse puts the picked key path into the form', async () => {
    answer('pick_key_file', () => '/home/u/.ssh/id_ed25519')
    await open()
    await click('[data-action="new-profile"]')
    await click('[data-auth="KeyFile"]')
    await click('[data-action="browse"]')
    expect((find('[data-field="key-path"]').element as HTMLInputElement).value).toBe('/home/u/.ssh/id_ed25519')
  })
})

describe('connecting from the list', () => {
  it('a locked vault entry asks for the master password; cancelling logs it and connects nothing', async () => {
    profilesFile = [stored({ id: 'p1', has_saved_secret: true })]
    await vaultWith('master-pass', { p1: 'secret' })
    const shown = masterPassword(() => false)
    await open()
    await click('[data-action="connect"]')
    await until(() => expect(w().findAll('[data-log-line]').map((l) => l.text()).join('\n')).toContain('Master password unlock cancelled.'))
    expect(shown()).toBe(1)
    expect(calls.some((c) => c.cmd === 'ssh_connect')).toBe(false)
  })

  it('an unlocked vault entry connects with its secret and hands the session over', async () => {
    profilesFile = [stored({ id: 'p1', has_saved_secret: true, default_remote_path: '/var/www' })]
    await vaultWith('master-pass', { p1: 'the-secret' })
    masterPassword((vault) => vault.unlock('master-pass'))
    answer('ssh_connect', () => 'sid-9')
    await open()
    await click('[data-action="connect"]')
    await until(() => expect(w().emitted('connected')).toEqual([['sid-9']]))
    expect(calls.find((c) => c.cmd === 'ssh_connect')!.args.config).toMatchObject({ auth: { type: 'Password', value: 'the-secret' } })
    expect(w().emitted('close')).toHaveLength(1)
  })

  it('a refused connection shows the friendly text in the banner and the log', async () => {
    profilesFile = [stored({ id: 'p1', host: '10.9.9.9', port: 2222, auth_type: 'KeyFile', key_path: '/k' })]
    answer('ssh_connect', () => {
      throw 'Failed to connect: ConnectionRefused'
    })
    await open()
    await click('[data-action="connect"]')
    const shown = 'Connection actively refused on 10.9.9.9:2222. Verify the host address, port, and that the service is running.'
    await until(() => expect(text('[data-error-banner]')).toBe(shown))
    const errors = w().findAll('[data-log-type="error"]').map((l) => l.text())
    expect(errors.at(-1)).toContain(`Error: ${shown}`)
    expect(calls.find((c) => c.cmd === 'ssh_connect')!.args.config).toMatchObject({ auth: { type: 'KeyFile', value: { path: '/k' } } })
  })

  it('the password prompt remembers the password in the vault and connects an FTPS profile', async () => {
    profilesFile = [stored({ id: 'f1', protocol: 'ftps', port: 21, username: 'ftpuser' })]
    await vaultWith('master-pass', {})
    masterPassword((vault) => vault.unlock('master-pass'))
    answer('ftp_connect', () => 'ftp-123')
    await open()
    await click('[data-action="connect"]')
    expect(text('[data-dialog="connection-password"] h3')).toBe('Enter Password (FTPS)')
    await click('[data-action="prompt-connect"]')
    expect(text('[data-prompt-error]')).toBe('Please enter a password')
    await fill({ 'prompt-password': 'ftp-secret' })
    await find('[data-dialog="connection-password"] form').trigger('submit')
    await until(() => expect(w().emitted('connected')).toEqual([['ftp-123']]))
    expect(calls.find((c) => c.cmd === 'ftp_connect')!.args).toEqual({ host: 'example.org', port: 21, username: 'ftpuser', password: 'ftp-secret', secure: true })
    expect(profilesFile[0].has_saved_secret).toBe(true)
    expect(JSON.parse(vaultFile!).entries.f1).toBeTruthy()
  })

  it('an FTP connect that the native side cannot do yet keeps the prompt open with its text', async () => {
    profilesFile = [stored({ id: 'f1', protocol: 'ftp', port: 21 })]
    await open()
    await click('[data-action="connect"]')
    await fill({ 'prompt-password': 'pw' })
    await find('[data-field="prompt-remember"]').setValue(false)
    await find('[data-dialog="connection-password"] form').trigger('submit')
    await until(() => expect(text('[data-prompt-error]')).toBe('Command ftp_connect is not yet available in this build'))
    expect(find('[data-dialog="connection-password"]').exists()).toBe(true)
    expect(w().emitted('connected')).toBeUndefined()
  })

  it('native log lines are typed, and the subscription ends with the dialog', async () => {
    await open()
    expect(listenerCount('ssh:connect_log')).toBe(1)
    emit('ssh:connect_log', 'Authentication failed: private key rejected by server')
    emit('ssh:connect_log', 'Host key verified')
    emit('ssh:connect_log', 'Resolving example.org')
    await settle()
    expect(w().findAll('[data-log-line]').map((l) => l.attributes('data-log-type'))).toEqual(['error', 'success', 'info'])
    expect(text('[data-log-title]')).toBe('Connection Log')
    await click('[data-action="clear-log"]')
    expect(find('[data-connection-log]').exists()).toBe(false)
    wrapper!.unmount()
    wrapper = null
    expect(listenerCount('ssh:connect_log')).toBe(0)
  })
})

describe('the list', () => {
  beforeEach(() => {
    profilesFile = [
      stored({ id: 'a', name: 'Alpha', group: 'Work', has_saved_secret: true }),
      stored({ id: 'b', name: 'Beta', group: 'Home' }),
      stored({ id: 'c', name: 'Gamma', group: 'Work ', auth_type: 'KeyFile', key_path: '/keys/deploy.pem' }),
      stored({ id: 'd', name: 'Delta' }),
    ]
  })
  const sectionNames = () => w().findAll('[data-section]').map((s) => s.attributes('data-section'))

  it('sections, badges, chips and the vault warning', async () => {
    await open()
    expect(sectionNames()).toEqual(['Home', 'Work', 'Default / Ungrouped'])
    expect(row('a').find('[data-badge="needs-vault"]').exists()).toBe(true)
    expect(row('c').find('[data-badge="key"]').exists()).toBe(true)
    expect(row('c').find('[data-profile-address]').text()).toBe('root@example.org:22 (deploy.pem)')
    expect(w().findAll('[data-folder-chips] button').map((b) => b.text())).toEqual(['All (4)', 'Home', 'Work', 'Ungrouped'])
    expect(text('[data-vault-warning]')).toContain('Master Password Vault Not Configured')
    expect(find('[data-action="vault"]').text()).toBe('Set Up Vault')

    await fill({ search: 'zzz' })
    expect(text('[data-no-match]')).toBe('No connection profiles match "zzz".')
    await fill({ search: 'work' })
    expect(sectionNames()).toEqual(['Work'])
    await click('[data-action="clear-search"]')
    await click('[data-section="Work"] [data-section-header]')
    expect(row('a').exists()).toBe(false)
  })

  it('renaming a folder onto another merges them, counting only exact members, and moves the filter', async () => {
    await open()
    await click('[data-chip="Work"]')
    await click('[data-section="Work"] [data-action="rename-folder"]')
    expect(text('[data-folder-count]')).toBe('Will update 1 connection profile(s) in this folder.')
    await fill({ 'folder-name': ' Home ' })
    expect(text('[data-folder-merge]')).toBe('Folder "Home" already exists. Profiles will be merged.')
    await click('[data-action="save-folder"]')
    expect(calls.find((c) => c.cmd === 'keychain_rename_group')!.args).toEqual({ oldName: 'Work', newName: 'Home' })
    expect(text('[data-notice]')).toContain('Folder renamed to "Home"')
    expect(find('[data-chip="Home"]').classes()).toContain('btn-accent')
    // "Work " was not an exact member: it stays behind in its own section.
    await click('[data-chip="all"]')
    expect(sectionNames()).toEqual(['Home', 'Work', 'Default / Ungrouped'])
    expect(w().find('[data-section="Home"]').findAll('[data-profile-id]').map((r) => r.attributes('data-profile-id'))).toEqual(['a', 'b'])
  })

  it('a blank folder name is refused; the same name closes without a call', async () => {
    await open()
    await click('[data-section="Home"] [data-action="rename-folder"]')
    await fill({ 'folder-name': '   ' })
    await find('[data-dialog="rename-folder"] form').trigger('submit')
    await settle()
    expect(text('[data-error-banner]')).toBe('Please enter a folder name')
    await fill({ 'folder-name': 'Home' })
    await find('[data-dialog="rename-folder"] form').trigger('submit')
    await settle()
    expect(find('[data-dialog="rename-folder"]').exists()).toBe(false)
    expect(calls.some((c) => c.cmd === 'keychain_rename_group')).toBe(false)
  })

  it('ungrouping the shown folder moves its profiles out and the filter back to all', async () => {
    await open()
    await click('[data-chip="Home"]')
    await click('[data-section="Home"] [data-action="ungroup"]')
    expect(text('[data-ungroup-count]')).toContain('Your 1 profile(s) will not be deleted.')
    await click('[data-action="confirm-ungroup"]')
    expect(calls.find((c) => c.cmd === 'keychain_rename_group')!.args).toEqual({ oldName: 'Home', newName: '' })
    expect(text('[data-notice]')).toContain('Profiles moved to Ungrouped')
    expect(find('[data-chip="all"]').classes()).toContain('btn-accent')
    expect(sectionNames()).toEqual(['Work', 'Default / Ungrouped'])
  })

  it('renaming a profile to its own name closes without a call; a new name is saved', async () => {
    await open()
    await row('b').find('[data-profile-name]').trigger('dblclick')
    await settle()
    await find('[data-dialog="rename-profile"] form').trigger('submit')
    await settle()
    expect([find('[data-dialog="rename-profile"]').exists(), calls.some((c) => c.cmd === 'keychain_rename_profile')]).toEqual([false, false])
    await click('[data-profile-id="b"] [data-action="rename-profile"]')
    await fill({ 'profile-name': ' Bravo ' })
    await find('[data-dialog="rename-profile"] form').trigger('submit')
    await settle()
    expect(row('b').find('[data-profile-name]').text()).toBe('Bravo')
    expect(text('[data-notice]')).toContain('Profile renamed to "Bravo"')
  })

  it('deleting a profile removes its vault entry too', async () => {
    await vaultWith('master-pass', { a: 'secret-a', b: 'secret-b' })
    await open()
    expect(row('a').find('[data-badge="vault"]').exists()).toBe(true)
    await click('[data-profile-id="a"] [data-action="delete"]')
    expect(text('[data-dialog="delete-profile"]')).toContain('Encrypted vault credentials for this profile will also be removed.')
    await click('[data-action="confirm-delete"]')
    expect(row('a').exists()).toBe(false)
    expect(Object.keys(JSON.parse(vaultFile!).entries)).toEqual(['b'])
    expect(text('[data-notice]')).toContain('Profile deleted')
  })

  it('the vault button: set up shows its notice, a cancelled prompt shows none, unlocked locks', async () => {
    let answerWith = false
    masterPassword((vault) => (answerWith ? vault.setupMasterPassword('master-pass') : false))
    await open()
    await click('[data-action="vault"]')
    await until(() => expect(useVaultStore().showModal).toBe(false))
    await settle()
    expect(find('[data-notice]').exists()).toBe(false)
    answerWith = true
    await click('[data-action="vault"]')
    await until(() => expect(text('[data-notice]')).toContain('Master Password Vault created and unlocked'))
    expect(find('[data-action="vault"]').text()).toBe('Vault Unlocked')
    await click('[data-action="vault"]')
    expect(find('[data-action="vault"]').text()).toBe('Vault Locked')
  })
})
