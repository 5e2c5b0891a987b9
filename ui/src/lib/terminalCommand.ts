// The text the shell types into a remote terminal to change into a folder.

// Bytes below 0x20 and DEL: a line editor acts on them (CR/LF run the line, Ctrl-U clears it, ...),
// so a name holding one could make the remote shell run something other than the "cd".
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/

export function hasControlCharacters(text: string): boolean {
  return CONTROL_CHARACTERS.test(text)
}

// "cd '<path>'" and a line feed, each "'" of the path written as '\''; null for a path that holds
// control characters, which is never sent.
export function cdCommand(path: string): string | null {
  if (hasControlCharacters(path)) return null
  return `cd '${path.replace(/'/g, `'\\''`)}'\n`
}
