// The master-password vault, as far as the application shell and the Settings dialog use it: whether
// a vault document exists, whether it is unlocked, and the prompt that the master-password dialog
// answers. Key derivation and the stored secrets come with the vault's own work.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../bridge'

export type VaultModalMode = 'unlock' | 'setup' | 'change'

export interface VaultDocument {
  version: number
  salt: string
  check: string
  [key: string]: unknown
}

function parseVaultDocument(text: string): VaultDocument | null {
  const parsed: unknown = JSON.parse(text)
  if (typeof parsed !== 'object' || parsed === null) return null
  const doc = parsed as Record<string, unknown>
  return doc.version !== undefined && doc.salt !== undefined && doc.check !== undefined ? (doc as VaultDocument) : null
}

export const useVaultStore = defineStore('vault', () => {
  const vaultDocument = ref<VaultDocument | null>(null)
  const isInitialized = ref(false)
  const isUnlocked = ref(false)
  const modalMode = ref<VaultModalMode>('unlock')
  const showModal = ref(false)
  let waiting: Array<(ok: boolean) => void> = []

  async function init() {
    try {
      const text = await invoke<string | null>('vault_load_file')
      vaultDocument.value = text ? parseVaultDocument(text) : null
    } catch (error) {
      console.warn('Failed to load vault file:', error)
      vaultDocument.value = null
    }
    isInitialized.value = vaultDocument.value !== null
  }

  function lock() {
    isUnlocked.value = false
  }

  async function promptUnlock(): Promise<boolean> {
    if (!vaultDocument.value) await init()
    modalMode.value = vaultDocument.value ? 'unlock' : 'setup'
    showModal.value = true
    return new Promise<boolean>((resolve) => waiting.push(resolve))
  }

  // Called by the master-password dialog when it closes: every waiting prompt gets the same answer.
  function settlePrompt(ok: boolean) {
    showModal.value = false
    const answer = waiting
    waiting = []
    for (const resolve of answer) resolve(ok)
  }

  async function resetVault(): Promise<boolean> {
    try {
      await invoke('vault_delete_file')
    } catch (error) {
      console.warn('Failed to reset vault:', error)
      return false
    }
    vaultDocument.value = null
    isInitialized.value = false
    isUnlocked.value = false
    return true
  }

  return { isInitialized, isUnlocked, modalMode, showModal, init, lock, promptUnlock, settlePrompt, resetVault }
})
