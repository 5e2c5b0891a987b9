// How an entry's name is drawn: every character kept, control characters as visible symbols (a
// newline as "↵", a tab as "⇥", others in caret form such as "^@" and "^?"), and the part that
// matches the filter text marked. The pieces are drawn as text, never as markup.
import { splitFilterMatch } from './fileDisplay'

export interface NamePiece {
  text: string
  control: boolean
  match: boolean
}

const CONTROL = /[\x00-\x1f\x7f]/
const CONTROL_SPLIT = /([\x00-\x1f\x7f])/

function controlSymbol(c: string): string {
  if (c === '\n') return '↵'
  if (c === '\t') return '⇥'
  if (c === '\x7f') return '^?'
  return `^${String.fromCharCode(0x40 + c.charCodeAt(0))}`
}

function pieces(text: string, match: boolean, out: NamePiece[]) {
  if (text === '') return
  // Nearly every name is plain text: one piece, no splitting.
  if (!CONTROL.test(text)) {
    out.push({ text, control: false, match })
    return
  }
  for (const part of text.split(CONTROL_SPLIT)) {
    if (part === '') continue
    const control = part.length === 1 && CONTROL.test(part)
    out.push({ text: control ? controlSymbol(part) : part, control, match })
  }
}

export function namePieces(name: string, query?: string | null): NamePiece[] {
  const out: NamePiece[] = []
  const split = splitFilterMatch(name, query)
  if (!split) pieces(name, false, out)
  else {
    pieces(split.before, false, out)
    pieces(split.match, true, out)
    pieces(split.after, false, out)
  }
  return out
}

const CONTROL_CLASS = 'rounded-sm bg-[var(--color-bg-hover)] px-px opacity-80'
const MATCH_CLASS = 'rounded-sm bg-yellow-400/30 text-yellow-200'

export function pieceClass(piece: NamePiece): string {
  if (piece.control && piece.match) return `${CONTROL_CLASS} ${MATCH_CLASS}`
  return piece.control ? CONTROL_CLASS : piece.match ? MATCH_CLASS : ''
}
