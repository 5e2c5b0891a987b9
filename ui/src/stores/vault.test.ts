// @vitest-environment node
// The vault store on the real WebCrypto of node: documents made by an independent implementation
// (Python's `cryptography`) open here and ours open there, the validity and state table, prompts,
// password changes, and saves that fail or overlap.
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { watch } from 'vue'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { VAULT_CHECK_MARKER, fromBase64 } from '../lib/vaultCrypto'
import { VAULT_NOT_INITIALIZED, useVaultStore } from './vault'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)
// Key derivation runs 100000 rounds and the reader is a separate process: slow on a loaded machine.
vi.setConfig({ testTimeout: 60_000 })
const until = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 30_000, interval: 10 })

const SCRIPT = fileURLToPath(new URL('./__fixtures__/vault_interop.py', import.meta.url))
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3'

function python<T>(mode: 'make' | 'open', request: unknown): T {
  const out = execFileSync(PYTHON, [SCRIPT, mode], { input: JSON.stringify(request), encoding: 'utf8' })
  return (mode === 'make' ? out.replace(/\n$/, '') : JSON.parse(out)) as T
}

interface Opened {
  check: string
  entries: Record<string, string>
}

const openInPython = (password: string, document: string) => python<Opened>('open', { password, marker: VAULT_CHECK_MARKER, document })

const b64 = (fill: number, length: number) => Buffer.alloc(length, fill).toString('base64')
const SALT = b64(7, 16)
const CHECK_IV = b64(1, 12)
const IV_A = b64(2, 12)
const IV_B = b64(3, 12)
const MASTER = 'correct horse ♘ battery'

// Made once per set of arguments: the documents are fixed by their salt and IVs.
const made = new Map<string, string>()
function pythonVault(entries: Array<[string, string, string]>, iterations = 100000, password = MASTER) {
  const request = { password, salt: SALT, iterations, checkIv: CHECK_IV, marker: VAULT_CHECK_MARKER, entries }
  const key = JSON.stringify(request)
  if (!made.has(key)) made.set(key, python<string>('make', request))
  return made.get(key)!
}

// The file the native side keeps: what was last saved, and every text saved in order.
let file: string | null
let saved: string[]
const secretsSeen: string[] = []
let consoleSpies: Array<ReturnType<typeof vi.spyOn>>

beforeEach(() => {
  resetBridge()
  setActivePinia(createPinia())
  file = null
  saved = []
  answer('vault_load_file', () => file)
  answer('vault_save_file', ({ content }) => {
    saved.push(content as string)
    file = content as string
    return null
  })
  answer('vault_delete_file', () => {
    file = null
    return null
  })
  consoleSpies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) => vi.spyOn(console, level).mockImplementation(() => {}))
})

afterEach(() => {
  // No secret and no master password ever reaches the console.
  const logged = JSON.stringify(consoleSpies.flatMap((spy) => spy.mock.calls.map((args) => args.map(String))))
  for (const secret of [MASTER, ...secretsSeen]) expect(logged).not.toContain(secret)
  secretsSeen.length = 0
  vi.restoreAllMocks()
})

// Answers the next master-password prompt like the dialog would.
function answerPrompts(vault: ReturnType<typeof useVaultStore>, respond: () => Promise<boolean> | boolean) {
  let shown = 0
  watch(
    () => vault.showModal,
    async (open) => {
      if (!open) return
      shown++
      // The user answers later, as a person would: callers that ask meanwhile share this dialog.
      await new Promise((resolve) => setTimeout(resolve, 10))
      vault.resolvePrompt(await respond())
    },
    { flush: 'sync' },
  )
  return () => shown
}

describe('documents of an independent implementation', () => {
  it('a Python-made vault opens here, with blanks and non-ASCII kept', async () => {
    file = pythonVault([
      ['prof-1', '  pass word  ', IV_A],
      ['prof-2', 'ключ🔑', IV_B],
    ])
    const vault = useVaultStore()
    await vault.init()
    expect([vault.isInitialized, vault.isUnlocked]).toEqual([true, false])
    expect(await vault.unlock(MASTER)).toBe(true)
    expect(await vault.getSecret('prof-1')).toBe('  pass word  ')
    expect(await vault.getSecret('prof-2')).toBe('ключ🔑')
  })

  it('a page-made vault opens in Python, and with the same salt and IVs is the same text', async () => {
    const randomness = [SALT, CHECK_IV, IV_A, IV_B].map(fromBase64)
    vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView>(array: T) => {
      const next = randomness.shift()!
      new Uint8Array(array.buffer, array.byteOffset, array.byteLength).set(next)
      return array
    })
    const vault = useVaultStore()
    await vault.init()
    await vault.setupMasterPassword(MASTER)
    expect(await vault.saveSecret('prof-1', '  pass word  ')).toBe(true)
    expect(await vault.saveSecret('prof-2', 'ключ🔑')).toBe(true)
    secretsSeen.push('  pass word  ', 'ключ🔑')

    expect(openInPython(MASTER, file!)).toEqual({ check: VAULT_CHECK_MARKER, entries: { 'prof-1': '  pass word  ', 'prof-2': 'ключ🔑' } })
    expect(file).toBe(pythonVault([['prof-1', '  pass word  ', IV_A], ['prof-2', 'ключ🔑', IV_B]]))
    expect(Object.keys(JSON.parse(file!))).toEqual(['version', 'salt', 'iterations', 'check', 'entries'])
  })

  it('a document without iterations unlocks with 100000', async () => {
    const doc = JSON.parse(pythonVault([['p', 'x', IV_A]]))
    delete doc.iterations
    file = JSON.stringify(doc)
    const vault = useVaultStore()
    expect(await vault.unlock(MASTER)).toBe(true)
    expect(await vault.getSecret('p')).toBe('x')
  })
})

describe('validity and state', () => {
  const valid = () => pythonVault([])
  const withField = (change: Record<string, unknown>) => JSON.stringify({ ...JSON.parse(valid()), ...change })
  const without = (...keys: string[]) => {
    const doc = JSON.parse(valid())
    for (const key of keys) delete doc[key]
    return JSON.stringify(doc)
  }

  it.each<[string, boolean, () => string | null]>([
    ['a valid document', true, valid],
    ['no file', false, () => null],
    ['an empty file', false, () => ''],
    ['text that is not JSON', false, () => '{"version":'],
    ['a JSON array', false, () => '[1, 2]'],
    ['version 0', false, () => withField({ version: 0 })],
    ['version false', false, () => withField({ version: false })],
    ['an empty salt', false, () => withField({ salt: '' })],
    ['check null', false, () => withField({ check: null })],
    ['no salt', false, () => without('salt')],
    ['no check', false, () => without('check')],
    ['no entries and no iterations', true, () => without('entries', 'iterations')],
  ])('%s: a vault = %s, and the prompt opens in the matching mode', async (_name, isVault, content) => {
    file = content()
    const vault = useVaultStore()
    await vault.init()
    expect([vault.isInitialized, vault.isConfigured, vault.isUnlocked]).toEqual([isVault, isVault, false])
    const prompt = vault.promptUnlock()
    await until(() => expect(vault.showModal).toBe(true))
    expect(vault.modalMode).toBe(isVault ? 'unlock' : 'setup')
    vault.resolvePrompt(false)
    expect(await prompt).toBe(false)
  })

  it('no vault → set up → lock → unlock → reset → no vault; an invalid file is replaced by set-up', async () => {
    file = withField({ version: 0 })
    const vault = useVaultStore()
    const state = () => [vault.isInitialized, vault.isUnlocked]
    await vault.init()
    expect(state()).toEqual([false, false])
    await expect(vault.unlock(MASTER)).rejects.toThrow(VAULT_NOT_INITIALIZED)

    expect(await vault.setupMasterPassword(MASTER)).toBe(true)
    expect(state()).toEqual([true, true])
    expect(JSON.parse(file!).version).toBe(1)
    await vault.saveSecret('p', 's3cret-one')
    secretsSeen.push('s3cret-one')

    vault.lock()
    expect(state()).toEqual([true, false])
    expect(vault.hasSecretInVault('p')).toBe(true)

    expect(await vault.unlock('wrong password')).toBe(false)
    expect(state()).toEqual([true, false])
    expect(await vault.unlock(MASTER)).toBe(true)
    expect(await vault.getSecret('p')).toBe('s3cret-one')

    expect(await vault.resetVault()).toBe(true)
    expect(state()).toEqual([false, false])
    expect(file).toBeNull()
    expect(vault.hasSecretInVault('p')).toBe(false)
  })

  it('a fresh store over a stored vault starts locked and asks for the password', async () => {
    file = pythonVault([['p', 'from-before', IV_A]])
    const vault = useVaultStore()
    const shown = answerPrompts(vault, () => vault.unlock(MASTER))
    expect(await vault.getSecret('p')).toBe('from-before')
    expect(shown()).toBe(1)
  })

  it('a wrong password at the prompt keeps the vault locked and gives no secret', async () => {
    file = pythonVault([['p', 'x', IV_A]])
    const vault = useVaultStore()
    answerPrompts(vault, () => vault.unlock('not it'))
    expect(await vault.getSecret('p')).toBeNull()
    expect(vault.isUnlocked).toBe(false)
  })

  it('getSecret of a profile without an entry answers null without a prompt, even while locked', async () => {
    file = pythonVault([['p', 'x', IV_A]])
    const vault = useVaultStore()
    const shown = answerPrompts(vault, () => true)
    expect(await vault.getSecret('other')).toBeNull()
    expect(shown()).toBe(0)
  })

  it('deleteSecret works while locked and keeps the other entries in place', async () => {
    file = pythonVault([['a', 'x', IV_A], ['b', 'y', IV_B]])
    const vault = useVaultStore()
    await vault.init()
    await vault.deleteSecret('a')
    expect(vault.isUnlocked).toBe(false)
    expect(vault.hasSecretInVault('a')).toBe(false)
    expect(openInPython(MASTER, file!).entries).toEqual({ b: 'y' })
    await vault.deleteSecret('missing')
    expect(saved).toHaveLength(1)
  })

  it('set-up over an existing document drops its entries', async () => {
    file = pythonVault([['a', 'x', IV_A]])
    const vault = useVaultStore()
    await vault.init()
    await vault.setupMasterPassword('another one')
    expect(vault.hasSecretInVault('a')).toBe(false)
    expect(openInPython('another one', file!)).toEqual({ check: VAULT_CHECK_MARKER, entries: {} })
  })
})

describe('prompts', () => {
  it('two saveSecret while locked share one prompt and both land after one unlock', async () => {
    file = pythonVault([])
    const vault = useVaultStore()
    const shown = answerPrompts(vault, () => vault.unlock(MASTER))
    const results = await Promise.all([vault.saveSecret('a', 'first-secret'), vault.saveSecret('b', 'second-secret')])
    secretsSeen.push('first-secret', 'second-secret')
    expect(results).toEqual([true, true])
    expect(shown()).toBe(1)
    expect(openInPython(MASTER, file!).entries).toEqual({ a: 'first-secret', b: 'second-secret' })
  })

  it('cancelling the shared prompt answers both with false and writes nothing', async () => {
    file = pythonVault([])
    const vault = useVaultStore()
    const shown = answerPrompts(vault, () => false)
    expect(await Promise.all([vault.saveSecret('a', 'x'), vault.saveSecret('b', 'y')])).toEqual([false, false])
    expect(shown()).toBe(1)
    expect(saved).toEqual([])
  })

  it('saveSecret with no vault asks for set-up and stores the entry under the new password', async () => {
    const vault = useVaultStore()
    answerPrompts(vault, async () => {
      expect(vault.modalMode).toBe('setup')
      return vault.setupMasterPassword(MASTER)
    })
    expect(await vault.saveSecret('p', 'typed')).toBe(true)
    expect(openInPython(MASTER, file!).entries).toEqual({ p: 'typed' })
  })
})

describe('changing the master password', () => {
  it('re-encrypts every entry in order, at 100000 iterations, under a new salt', async () => {
    file = pythonVault([['a', 'x', IV_A], ['b', 'y', IV_B]], 1000)
    const vault = useVaultStore()
    expect(await vault.changeMasterPassword(MASTER, 'new master')).toBe(true)
    const doc = JSON.parse(file!)
    expect([doc.iterations, Object.keys(doc.entries)]).toEqual([100000, ['a', 'b']])
    expect(doc.salt).not.toBe(SALT)
    expect(openInPython('new master', file!).entries).toEqual({ a: 'x', b: 'y' })
    vault.lock()
    expect(await vault.unlock(MASTER)).toBe(false)
    expect(await vault.unlock('new master')).toBe(true)
  })

  it('a wrong current password changes nothing', async () => {
    file = pythonVault([['a', 'x', IV_A]])
    const vault = useVaultStore()
    expect(await vault.changeMasterPassword('wrong', 'new master')).toBe(false)
    expect([saved, vault.isUnlocked]).toEqual([[], false])
  })

  it('an entry under a foreign key makes it write nothing and stay unlocked under the current password', async () => {
    const foreign = JSON.parse(pythonVault([['f', 'foreign', IV_B]], 100000, 'someone else')).entries.f
    const doc = JSON.parse(pythonVault([['a', 'x', IV_A]]))
    doc.entries.f = foreign
    file = JSON.stringify(doc, null, 2)
    const before = file
    const vault = useVaultStore()
    expect(await vault.changeMasterPassword(MASTER, 'new master')).toBe(false)
    expect(saved).toEqual([])
    expect(file).toBe(before)
    expect(vault.isUnlocked).toBe(true)
    expect(await vault.getSecret('a')).toBe('x')
    expect(consoleSpies[2].mock.calls.some(([text]) => text === 'Failed to decrypt entry f during password change:')).toBe(true)
  })
})

describe('saves that fail or overlap', () => {
  function failSaves() {
    answer('vault_save_file', () => {
      throw 'Failed to write temporary file: disk full'
    })
  }
  function acceptSaves() {
    answer('vault_save_file', ({ content }) => {
      saved.push(content as string)
      file = content as string
      return null
    })
  }

  it.each<[string, (vault: ReturnType<typeof useVaultStore>) => Promise<unknown>]>([
    ['set-up of a new master password', (vault) => vault.setupMasterPassword('replacement')],
    ['a change of the master password', (vault) => vault.changeMasterPassword(MASTER, 'replacement')],
  ])('a rejected save during %s keeps the document and key that are stored', async (_name, change) => {
    file = pythonVault([['a', 'kept-secret', IV_A]])
    secretsSeen.push('kept-secret', 'replacement')
    const vault = useVaultStore()
    expect(await vault.unlock(MASTER)).toBe(true)
    failSaves()
    await expect(change(vault)).rejects.toBe('Failed to write temporary file: disk full')
    acceptSaves()
    // Still the stored vault: its entry reads, and the next save is a document of the old password.
    expect([vault.isInitialized, vault.isUnlocked, vault.hasSecretInVault('a')]).toEqual([true, true, true])
    expect(await vault.getSecret('a')).toBe('kept-secret')
    expect(await vault.saveSecret('b', 'added-later')).toBe(true)
    secretsSeen.push('added-later')
    expect(openInPython(MASTER, file!).entries).toEqual({ a: 'kept-secret', b: 'added-later' })
  })

  it('a rejected set-up with no vault before leaves no vault', async () => {
    const vault = useVaultStore()
    await vault.init()
    failSaves()
    await expect(vault.setupMasterPassword(MASTER)).rejects.toBeTruthy()
    expect([vault.isInitialized, vault.isUnlocked]).toEqual([false, false])
  })

  it('a rejected saveSecret fails its caller and leaves the entry out of the document', async () => {
    file = pythonVault([])
    const vault = useVaultStore()
    await vault.unlock(MASTER)
    failSaves()
    await expect(vault.saveSecret('a', 'lost-secret')).rejects.toBeTruthy()
    secretsSeen.push('lost-secret')
    expect(vault.hasSecretInVault('a')).toBe(false)
  })

  it('two quick saves: one write in flight at a time, landing in order, the last holding both', async () => {
    file = pythonVault([])
    const vault = useVaultStore()
    await vault.unlock(MASTER)
    const releases: Array<() => void> = []
    let inFlight = 0
    let most = 0
    answer('vault_save_file', ({ content }) => {
      inFlight++
      most = Math.max(most, inFlight)
      return new Promise((resolve) =>
        releases.push(() => {
          inFlight--
          saved.push(content as string)
          file = content as string
          resolve(null)
        }),
      )
    })
    const first = vault.saveSecret('a', 'one')
    const second = vault.saveSecret('b', 'two')
    const third = vault.deleteSecret('a')
    for (let i = 0; i < 3; i++) {
      await until(() => expect(releases).toHaveLength(i + 1))
      await new Promise((resolve) => setTimeout(resolve, 5))
      expect(releases).toHaveLength(i + 1)
      releases[i]()
    }
    await Promise.all([first, second, third])
    expect(most).toBe(1)
    expect(saved.map((text) => Object.keys(openInPython(MASTER, text).entries))).toEqual([['a'], ['a', 'b'], ['b']])
    expect(calls.filter((call) => call.cmd === 'vault_save_file')).toHaveLength(3)
  })
})
