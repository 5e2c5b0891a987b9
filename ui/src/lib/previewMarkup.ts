// The preview window's own Markdown renderer and JSON colouring. Both build markup only from text
// that has been escaped first: whatever the file holds is shown as text, never taken as markup.

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;')
}

// Inline spans of one paragraph, applied to escaped text: `code`, **bold**, *italic*.
function renderInline(escaped: string): string {
  return escaped
    .replace(/`([^`\n]+)`/g, '<code class="md-code">$1</code>')
    .replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*\n]+)\*/g, '<em>$1</em>')
}

function checkItem(rest: string, ticked: boolean): string {
  const text = escapeHtml(rest)
  return (
    `<div class="md-item"><input type="checkbox" disabled${ticked ? ' checked' : ''}> ` +
    (ticked ? `<span class="md-done">${text}</span>` : `<span>${text}</span>`) +
    '</div>'
  )
}

// One piece of markup per line (a code block gathers its lines into one piece).
export function renderMarkdown(source: string): string {
  const out: string[] = []
  let code: string[] | null = null
  const flushCode = () => {
    if (code === null) return
    out.push(`<pre class="md-pre"><code>${code.join('').trimEnd()}</code></pre>`)
    code = null
  }
  for (const line of source.split(/\r?\n/)) {
    if (line.startsWith('```')) {
      if (code === null) code = []
      else flushCode()
      continue
    }
    if (code !== null) {
      code.push(escapeHtml(line) + '\n')
      continue
    }
    const trimmed = line.trim()
    if (line.startsWith('### ')) out.push(`<h3 class="md-h3">${escapeHtml(line.slice(4))}</h3>`)
    else if (line.startsWith('## ')) out.push(`<h2 class="md-h2">${escapeHtml(line.slice(3))}</h2>`)
    else if (line.startsWith('# ')) out.push(`<h1 class="md-h1">${escapeHtml(line.slice(2))}</h1>`)
    else if (line.startsWith('> ')) out.push(`<blockquote class="md-quote">${escapeHtml(line.slice(2))}</blockquote>`)
    else if (line.startsWith('- [ ] ') || line.startsWith('* [ ] ')) out.push(checkItem(line.slice(6), false))
    else if (line.startsWith('- [x] ') || line.startsWith('* [x] ')) out.push(checkItem(line.slice(6), true))
    else if (line.startsWith('- ') || line.startsWith('* ')) out.push(`<div class="md-bullet">• ${renderInline(escapeHtml(line.slice(2)))}</div>`)
    else if (trimmed === '---' || trimmed === '***') out.push('<hr class="md-rule">')
    else if (trimmed === '') out.push('<div class="md-gap"></div>')
    else out.push(`<p class="md-p">${renderInline(escapeHtml(line))}</p>`)
  }
  flushCode()
  return out.join('\n')
}

// Pretty-prints JSON with coloured tokens; null when the text is not JSON (it is then shown as is).
export function highlightJson(source: string): string | null {
  let pretty: string
  try {
    pretty = JSON.stringify(JSON.parse(source), null, 2)
  } catch {
    return null
  }
  if (pretty === undefined) return null
  const token = /("(?:\\u[a-fA-F0-9]{4}|\\[^u]|[^\\"])*"(\s*:)?|\b(?:true|false)\b|\bnull\b|-?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?)/g
  let html = ''
  let last = 0
  for (const match of pretty.matchAll(token)) {
    const text = match[0]
    const at = match.index ?? 0
    html += escapeHtml(pretty.slice(last, at))
    let cls: string
    if (text.startsWith('"')) cls = match[2] ? 'json-key' : 'json-string'
    else if (text === 'true' || text === 'false') cls = 'json-boolean'
    else if (text === 'null') cls = 'json-null'
    else cls = 'json-number'
    html += `<span class="${cls}">${escapeHtml(text)}</span>`
    last = at + text.length
  }
  html += escapeHtml(pretty.slice(last))
  return html
}
