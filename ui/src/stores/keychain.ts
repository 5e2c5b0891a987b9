// Saved connection profiles, as the native side keeps them in "saved_connections.json": the list
// last loaded, and the commands that change it. Secrets are not sent here: the page keeps them in the
// vault and always passes no secret when it saves a profile.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../bridge'

export type ProfileProtocol = 'sftp' | 'ftp' | 'ftps'
export type ProfileAuthType = 'Password' | 'KeyFile'

// Field order is the order of the stored file.
export interface SavedConnectionProfile {
  id: string
  name: string
  group?: string | null
  protocol: ProfileProtocol | string
  host: string
  port: number
  username: string
  auth_type: ProfileAuthType | string
  key_path?: string | null
  has_saved_secret: boolean
  default_remote_path?: string | null
  created_at: number
}

export const useKeychainStore = defineStore('keychain', () => {
  const profiles = ref<SavedConnectionProfile[]>([])
  const isLoading = ref(false)

  async function loadProfiles() {
    isLoading.value = true
    try {
      profiles.value = (await invoke<SavedConnectionProfile[]>('keychain_list_profiles')) ?? []
    } catch (error) {
      console.warn('Failed to load profiles:', error)
    } finally {
      isLoading.value = false
    }
  }

  async function saveProfile(profile: SavedConnectionProfile, secret?: string | null): Promise<SavedConnectionProfile> {
    const stored = await invoke<SavedConnectionProfile>('keychain_save_profile', { profile, secret: secret ? secret : null })
    await loadProfiles()
    return stored
  }

  async function deleteProfile(id: string) {
    await invoke('keychain_delete_profile', { id })
    profiles.value = profiles.value.filter((profile) => profile.id !== id)
  }

  async function renameGroup(oldName: string, newName: string): Promise<number> {
    const count = await invoke<number>('keychain_rename_group', { oldName, newName })
    await loadProfiles()
    return count
  }

  async function renameProfile(id: string, newName: string): Promise<SavedConnectionProfile> {
    const renamed = await invoke<SavedConnectionProfile>('keychain_rename_profile', { id, newName })
    await loadProfiles()
    return renamed
  }

  async function getSecret(id: string): Promise<string | null> {
    try {
      return (await invoke<string | null>('keychain_get_secret', { id })) ?? null
    } catch (error) {
      console.warn('Failed to retrieve secret from keychain:', error)
      return null
    }
  }

  // The desktop's file dialog for a private key: the chosen path, or null when cancelled.
  async function pickKeyFile(): Promise<string | null> {
    return (await invoke<string | null>('pick_key_file')) ?? null
  }

  return { profiles, isLoading, loadProfiles, saveProfile, deleteProfile, renameGroup, renameProfile, getSecret, pickKeyFile }
})
