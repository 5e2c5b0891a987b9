// The master-password vault: one encrypted document ("vault.json", stored verbatim by the native
// side) holding the saved password or key passphrase of each profile, encrypted under a key derived
// from the master password. The key lives only in this store's memory. Whenever a secret is needed
// while the vault is locked, `promptUnlock` shows the master-password dialog; every caller waiting
// at that moment gets the dialog's one answer.
//
// Writes are serialised: each change builds the next document from the current one, saves it, and
// only then makes it (and, for a new master password, its key) current. So one save is in flight at
// a time, an older document never overwrites a newer one, and a failed save leaves the document and
// the key as they were.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { invoke } from '../bridge'
import {
  SALT_BYTES,
  VAULT_CHECK_MARKER,
  VAULT_ITERATIONS,
  VAULT_VERSION,
  decryptText,
  deriveVaultKey,
  encryptText,
  fromBase64,
  randomBytes,
  toBase64,
  type EncryptedEntry,
} from '../lib/vaultCrypto'

export type VaultModalMode = 'unlock' | 'setup' | 'change'

export interface VaultDocument {
  version: number
  salt: string
  iterations?: number
  check: EncryptedEntry
  entries?: Record<string, EncryptedEntry>
  [key: string]: unknown
}

export const VAULT_NOT_INITIALIZED = 'Vault is not initialized. Please set a master password first.'

// Valid when version, salt and check are all present and truthy; anything else is no vault.
export function asVaultDocument(parsed: unknown): VaultDocument | null {
  if (typeof parsed !== 'object' || parsed === null) return null
  const doc = parsed as Record<string, unknown>
  return doc.version && doc.salt && doc.check ? (doc as VaultDocument) : null
}

export const serializeVault = (doc: VaultDocument) => JSON.stringify(doc, null, 2)

const hasEntry = (doc: VaultDocument | null, id: string) =>
  !!doc && typeof doc.entries === 'object' && doc.entries !== null && Object.prototype.hasOwnProperty.call(doc.entries, id)

// A copy that keeps the key order of the original.
const copyDocument = (doc: VaultDocument): VaultDocument => JSON.parse(JSON.stringify(doc)) as VaultDocument

export const useVaultStore = defineStore('vault', () => {
  const isInitialized = ref(false)
  const isConfigured = computed(() => isInitialized.value)
  const isUnlocked = ref(false)
  const showModal = ref(false)
  const modalMode = ref<VaultModalMode>('unlock')

  // Not exposed: the document and the key never leave this closure. The document is replaced, never
  // changed in place, so views that ask `hasSecretInVault` follow it.
  const current = shallowRef<VaultDocument | null>(null)
  let key: CryptoKey | null = null
  let waiters: Array<(value: boolean) => void> = []
  let queue: Promise<unknown> = Promise.resolve()

  // Runs `step` after every step queued before it, whatever their outcome.
  function serial<T>(step: () => Promise<T>): Promise<T> {
    const run = queue.then(step, step)
    queue = run.catch(() => {})
    return run
  }

  async function write(doc: VaultDocument) {
    await invoke('vault_save_file', { content: serializeVault(doc) })
  }

  function init(): Promise<void> {
    return serial(async () => {
      let loaded: VaultDocument | null = null
      try {
        const text = await invoke<string | null>('vault_load_file')
        if (typeof text === 'string' && text.length > 0) loaded = asVaultDocument(JSON.parse(text))
      } catch (error) {
        console.warn('Failed to load vault file:', error)
      }
      current.value = loaded
      isInitialized.value = loaded !== null
    })
  }

  // The key of `password` for the held document, when it opens the check marker.
  async function keyFor(doc: VaultDocument, password: string): Promise<CryptoKey | null> {
    try {
      const candidate = await deriveVaultKey(password, fromBase64(String(doc.salt)), Number(doc.iterations) || VAULT_ITERATIONS)
      return (await opensCheck(candidate, doc)) ? candidate : null
    } catch {
      return null
    }
  }

  async function opensCheck(candidate: CryptoKey, doc: VaultDocument) {
    try {
      return (await decryptText(candidate, doc.check)) === VAULT_CHECK_MARKER
    } catch {
      return false
    }
  }

  async function freshDocument(password: string, entries: Record<string, string>) {
    const salt = randomBytes(SALT_BYTES)
    const newKey = await deriveVaultKey(password, salt, VAULT_ITERATIONS)
    const doc: VaultDocument = {
      version: VAULT_VERSION,
      salt: toBase64(salt),
      iterations: VAULT_ITERATIONS,
      check: await encryptText(newKey, VAULT_CHECK_MARKER),
      entries: {},
    }
    for (const [id, secret] of Object.entries(entries)) doc.entries![id] = await encryptText(newKey, secret)
    return { doc, newKey }
  }

  async function setupMasterPassword(password: string): Promise<boolean> {
    const { doc, newKey } = await freshDocument(password, {})
    return serial(async () => {
      await write(doc)
      current.value = doc
      key = newKey
      isInitialized.value = true
      isUnlocked.value = true
      return true
    })
  }

  async function unlockedKey(password: string): Promise<CryptoKey | null> {
    if (!current.value) await init()
    const doc = current.value
    if (!doc) throw new Error(VAULT_NOT_INITIALIZED)
    const opened = await keyFor(doc, password)
    if (!opened) return null
    key = opened
    isUnlocked.value = true
    return opened
  }

  async function unlock(password: string): Promise<boolean> {
    return (await unlockedKey(password)) !== null
  }

  function lock() {
    key = null
    isUnlocked.value = false
  }

  async function changeMasterPassword(currentPassword: string, newPassword: string): Promise<boolean> {
    const currentKey = await unlockedKey(currentPassword)
    if (!currentKey) return false
    return serial(async () => {
      // The document may have been replaced while the current password was checked.
      const doc = current.value
      if (!doc || !(await opensCheck(currentKey, doc))) return false
      const secrets: Record<string, string> = {}
      for (const [id, entry] of Object.entries(doc.entries ?? {})) {
        try {
          secrets[id] = await decryptText(currentKey, entry)
        } catch (error) {
          console.warn(`Failed to decrypt entry ${id} during password change:`, error)
          return false
        }
      }
      const { doc: next, newKey } = await freshDocument(newPassword, secrets)
      await write(next)
      current.value = next
      key = newKey
      isInitialized.value = true
      isUnlocked.value = true
      return true
    })
  }

  function resetVault(): Promise<boolean> {
    return serial(async () => {
      try {
        await invoke('vault_delete_file')
      } catch (error) {
        console.warn('Failed to reset vault:', error)
        return false
      }
      current.value = null
      key = null
      isInitialized.value = false
      isUnlocked.value = false
      return true
    })
  }

  function hasSecretInVault(id: string): boolean {
    return hasEntry(current.value, id)
  }

  async function saveSecret(id: string, secret: string): Promise<boolean> {
    if (!isInitialized.value) await init()
    if (!key) {
      const answered = await promptUnlock()
      if (!answered || !key) return false
    }
    if (!current.value) return false
    return serial(async () => {
      const doc = current.value
      const currentKey = key
      if (!doc || !currentKey) return false
      const next = copyDocument(doc)
      if (typeof next.entries !== 'object' || next.entries === null) next.entries = {}
      next.entries[id] = await encryptText(currentKey, secret)
      await write(next)
      current.value = next
      return true
    })
  }

  async function getSecret(id: string): Promise<string | null> {
    if (!isInitialized.value) await init()
    if (!hasEntry(current.value, id)) return null
    if (!key) {
      const answered = await promptUnlock()
      if (!answered || !key) return null
    }
    const entry = current.value?.entries?.[id]
    if (!entry) return null
    try {
      return await decryptText(key, entry)
    } catch (error) {
      console.warn('Failed to decrypt secret for profile:', id, error)
      return null
    }
  }

  function deleteSecret(id: string): Promise<void> {
    return serial(async () => {
      if (!current.value || !hasEntry(current.value, id)) return
      const next = copyDocument(current.value)
      delete next.entries![id]
      await write(next)
      current.value = next
    })
  }

  async function promptUnlock(): Promise<boolean> {
    if (!isInitialized.value) await init()
    modalMode.value = current.value ? 'unlock' : 'setup'
    showModal.value = true
    return new Promise<boolean>((resolve) => waiters.push(resolve))
  }

  function resolvePrompt(value: boolean) {
    showModal.value = false
    const answered = waiters
    waiters = []
    for (const resolve of answered) resolve(value)
  }

  return {
    isInitialized,
    isConfigured,
    isUnlocked,
    showModal,
    modalMode,
    init,
    setupMasterPassword,
    unlock,
    lock,
    changeMasterPassword,
    resetVault,
    hasSecretInVault,
    saveSecret,
    getSecret,
    deleteSecret,
    promptUnlock,
    resolvePrompt,
  }
})
