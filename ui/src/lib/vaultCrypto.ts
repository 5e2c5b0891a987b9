// The vault's cryptography: PBKDF2-HMAC-SHA-256 turns the master password and the document's salt
// into a 256-bit AES-GCM key that cannot be exported; every text is encrypted with a fresh 12-byte IV
// from the secure random source and a 128-bit tag, and stored as standard Base64 (with padding).
// Everything runs on the page's WebCrypto; nothing here ever logs or returns a secret in an error.

export interface EncryptedEntry {
  iv: string
  ciphertext: string
}

export const VAULT_VERSION = 1
export const VAULT_ITERATIONS = 100_000 // PBKDF2 rounds of every new or re-keyed document
export const SALT_BYTES = 16
export const IV_BYTES = 12
// Decrypting `check` to exactly this text proves the key; the same in every build (24 ASCII characters).
export const VAULT_CHECK_MARKER = 'velmoxia-vault-check-v1!'

const encoder = new TextEncoder()
const decoder = new TextDecoder() // replaces invalid sequences instead of failing

export function toBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

export function fromBase64(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

function subtle(): SubtleCrypto {
  const api = globalThis.crypto?.subtle
  if (!api) throw new Error('Secure cryptography is not available in this window')
  return api
}

export function randomBytes(length: number): Uint8Array {
  const bytes = new Uint8Array(length)
  globalThis.crypto.getRandomValues(bytes)
  return bytes
}

export async function deriveVaultKey(password: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const material = await subtle().importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveKey'])
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

export async function encryptText(key: CryptoKey, text: string): Promise<EncryptedEntry> {
  const iv = randomBytes(IV_BYTES)
  const sealed = await subtle().encrypt({ name: 'AES-GCM', iv: iv as BufferSource, tagLength: 128 }, key, encoder.encode(text))
  return { iv: toBase64(iv), ciphertext: toBase64(new Uint8Array(sealed)) }
}

// Fails on a wrong key, a damaged entry or a field that is not Base64.
export async function decryptText(key: CryptoKey, entry: EncryptedEntry): Promise<string> {
  if (typeof entry?.iv !== 'string' || typeof entry?.ciphertext !== 'string') throw new Error('Malformed vault entry')
  const opened = await subtle().decrypt(
    { name: 'AES-GCM', iv: fromBase64(entry.iv) as BufferSource, tagLength: 128 },
    key,
    fromBase64(entry.ciphertext) as BufferSource,
  )
  return decoder.decode(opened)
}
