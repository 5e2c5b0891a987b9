// The line of a content-search hit as HTML: the raw line is cut at every literal occurrence of the
// query (its characters are never a pattern), every piece is escaped on its own, and only then are
// the matches wrapped in a mark. Nothing of the line or the query reaches the markup unescaped.

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c])
}

export interface LinePiece {
  text: string
  match: boolean
}

// The line split into pieces that match the query and pieces that do not, in order. Case is ignored
// unless `caseSensitive`; an empty query gives the whole line as one piece.
export function splitAtMatches(line: string, query: string, caseSensitive: boolean): LinePiece[] {
  if (!query) return line ? [{ text: line, match: false }] : []
  // Folding each character on its own keeps the positions of the folded text those of the line.
  const fold = (s: string) => (caseSensitive ? s : [...s].map((c) => (c.toLowerCase().length === c.length ? c.toLowerCase() : c)).join(''))
  const haystack = fold(line)
  const needle = fold(query)
  const pieces: LinePiece[] = []
  let from = 0
  for (;;) {
    const at = haystack.indexOf(needle, from)
    if (at === -1) break
    if (at > from) pieces.push({ text: line.slice(from, at), match: false })
    pieces.push({ text: line.slice(at, at + needle.length), match: true })
    from = at + needle.length
  }
  if (from < line.length) pieces.push({ text: line.slice(from), match: false })
  return pieces
}

export const HIGHLIGHT_OPEN = '<mark class="search-hit">'
export const HIGHLIGHT_CLOSE = '</mark>'

export function highlightLine(line: string, query: string, caseSensitive: boolean): string {
  return splitAtMatches(line, query, caseSensitive)
    .map((p) => (p.match ? `${HIGHLIGHT_OPEN}${escapeHtml(p.text)}${HIGHLIGHT_CLOSE}` : escapeHtml(p.text)))
    .join('')
}
