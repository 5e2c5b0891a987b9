// Reading and writing the page's preferences in local storage. Every value is a text: numbers in
// decimal, booleans "true" or "false", lists and maps as JSON. A storage that cannot be reached
// (private mode, a full disk) reads as empty and swallows writes: preferences then live for this
// run only.

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // Nothing to do: the value stays in memory.
  }
}

export function removeStored(key: string): void {
  try {
    localStorage.removeItem(key)
  } catch {
    // As above.
  }
}

// A text preference: absent or empty gives the default.
export function readStoredText(key: string, fallback: string): string {
  const text = readStored(key)
  return text ? text : fallback
}

// A number preference: absent, zero (an empty text or blanks read as zero) and anything that is no
// number at all ("12px", "abc") give the default; every other number, negative ones too, is kept.
export function readStoredNumber(key: string, fallback: number): number {
  const text = readStored(key)
  if (text === null) return fallback
  const value = Number(text)
  return value ? value : fallback
}

// A switch that is on unless the stored text is exactly "false".
export function readStoredFlagDefaultOn(key: string): boolean {
  return readStored(key) !== 'false'
}

// A switch that is on only when the stored text is exactly "true".
export function readStoredFlagDefaultOff(key: string): boolean {
  return readStored(key) === 'true'
}
