// The profile store over the fake bridge: what it sends, when it reloads, and what a failure leaves.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, commandsCalled, resetBridge } from '../testing/fakeBridge'
import { useKeychainStore, type SavedConnectionProfile } from './keychain'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const profile = (id: string, extra: Partial<SavedConnectionProfile> = {}): SavedConnectionProfile => ({
  id,
  name: id,
  group: null,
  protocol: 'sftp',
  host: 'h',
  port: 22,
  username: 'u',
  auth_type: 'Password',
  key_path: null,
  has_saved_secret: false,
  default_remote_path: null,
  created_at: 1,
  ...extra,
})

let warn: ReturnType<typeof vi.spyOn>
let file: SavedConnectionProfile[]

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  file = [profile('a'), profile('b')]
  answer('keychain_list_profiles', () => structuredClone(file))
})

afterEach(() => warn.mockRestore())

describe('keychain', () => {
  it('a failed load keeps the previous list and clears isLoading', async () => {
    const store = useKeychainStore()
    await store.loadProfiles()
    expect(store.profiles.map((p) => p.id)).toEqual(['a', 'b'])
    answer('keychain_list_profiles', () => {
      throw 'Corrupt profiles file'
    })
    await store.loadProfiles()
    expect([store.profiles.length, store.isLoading]).toEqual([2, false])
    expect(warn).toHaveBeenCalledWith('Failed to load profiles:', 'Corrupt profiles file')
  })

  it.each<[string, string | null | undefined]>([
    ['an empty secret', ''],
    ['no secret', undefined],
    ['null', null],
  ])('saveProfile with %s sends secret null, then reloads and returns the stored profile', async (_name, secret) => {
    answer('keychain_save_profile', ({ profile: sent }) => {
      file = [...file, sent as SavedConnectionProfile]
      return { ...(sent as SavedConnectionProfile), created_at: 99 }
    })
    const store = useKeychainStore()
    const stored = await store.saveProfile(profile('c'), secret)
    expect(calls[0]).toEqual({ cmd: 'keychain_save_profile', args: { profile: profile('c'), secret: null } })
    expect(stored.created_at).toBe(99)
    expect(store.profiles.map((p) => p.id)).toEqual(['a', 'b', 'c'])
  })

  it('a failed save is passed on and nothing is reloaded', async () => {
    answer('keychain_save_profile', () => {
      throw 'Failed to atomically replace'
    })
    const store = useKeychainStore()
    await expect(store.saveProfile(profile('c'))).rejects.toBe('Failed to atomically replace')
    expect(commandsCalled()).toEqual(['keychain_save_profile'])
  })

  it('deleteProfile drops every profile of that id without reloading', async () => {
    answer('keychain_delete_profile', () => null)
    const store = useKeychainStore()
    store.profiles = [profile('a'), profile('b'), profile('a')]
    await store.deleteProfile('a')
    expect(store.profiles.map((p) => p.id)).toEqual(['b'])
    expect(commandsCalled()).toEqual(['keychain_delete_profile'])
  })

  it('renameGroup and renameProfile send their arguments and reload', async () => {
    answer('keychain_rename_group', () => 2)
    answer('keychain_rename_profile', () => profile('a', { name: 'N' }))
    const store = useKeychainStore()
    expect(await store.renameGroup('Old', 'New')).toBe(2)
    expect((await store.renameProfile('a', 'N')).name).toBe('N')
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['keychain_rename_group', { oldName: 'Old', newName: 'New' }],
      ['keychain_list_profiles', {}],
      ['keychain_rename_profile', { id: 'a', newName: 'N' }],
      ['keychain_list_profiles', {}],
    ])
  })

  it('getSecret never rejects: a failing command gives null', async () => {
    const store = useKeychainStore()
    expect(await store.getSecret('a')).toBeNull()
    expect(warn).toHaveBeenCalledWith('Failed to retrieve secret from keychain:', 'Command keychain_get_secret is not yet available in this build')
    answer('keychain_get_secret', () => null)
    expect(await store.getSecret('a')).toBeNull()
  })
})
