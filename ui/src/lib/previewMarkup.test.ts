// The preview's Markdown renderer and JSON colouring: markup only around escaped text.
import { describe, expect, it } from 'vitest'
import { escapeHtml, highlightJson, renderMarkdown } from './previewMarkup'

describe('renderMarkdown', () => {
  it.each([
    ['# Title', '<h1 class="md-h1">Title</h1>'],
    ['## Sub', '<h2 class="md-h2">Sub</h2>'],
    ['### Small', '<h3 class="md-h3">Small</h3>'],
    ['> quoted <b>', '<blockquote class="md-quote">quoted &lt;b&gt;</blockquote>'],
    ['- [ ] todo', '<div class="md-item"><input type="checkbox" disabled> <span>todo</span></div>'],
    ['* [x] done', '<div class="md-item"><input type="checkbox" disabled checked> <span class="md-done">done</span></div>'],
    ['- item', '<div class="md-bullet">• item</div>'],
    ['  ***  ', '<hr class="md-rule">'],
    ['   ', '<div class="md-gap"></div>'],
    ['a **bold** and *italic* and `co*de*`', '<p class="md-p">a <strong>bold</strong> and <em>italic</em> and <code class="md-code">co<em>de</em></code></p>'],
    ['<script>alert(1)</script>', '<p class="md-p">&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['<img src=x onerror="alert(1)">', '<p class="md-p">&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</p>'],
    ["it's & that", '<p class="md-p">it&#039;s &amp; that</p>'],
    ['# <script>x</script>', '<h1 class="md-h1">&lt;script&gt;x&lt;/script&gt;</h1>'],
  ])('%j', (source, html) => {
    expect(renderMarkdown(source)).toBe(html)
  })

  it('keeps a code block as it is, escaped, and shows one left open at the end', () => {
    expect(renderMarkdown('```\n<script>\n  x **y**\n```')).toBe('<pre class="md-pre"><code>&lt;script&gt;\n  x **y**</code></pre>')
    expect(renderMarkdown('text\n```js\nopen')).toBe('<p class="md-p">text</p>\n<pre class="md-pre"><code>open</code></pre>')
  })

  it('never lets markup from the file through, whatever the line starts with', () => {
    const hostile = ['# a<b>', '> <i>', '- <u>', '* [x] <svg onload=1>', '<p>', '```', '</code></pre><script>', '```'].join('\n')
    const html = renderMarkdown(hostile)
    const tags = [...html.matchAll(/<\/?([a-z0-9]+)/g)].map((m) => m[1])
    expect(new Set(tags)).toEqual(new Set(['h1', 'blockquote', 'div', 'input', 'span', 'p', 'pre', 'code']))
  })
})

describe('highlightJson', () => {
  it('pretty-prints with coloured tokens', () => {
    expect(highlightJson('{"a":1,"b":[true,null,"x"]}')).toBe(
      '{\n  <span class="json-key">&quot;a&quot;:</span> <span class="json-number">1</span>,\n  <span class="json-key">&quot;b&quot;:</span> [\n' +
        '    <span class="json-boolean">true</span>,\n    <span class="json-null">null</span>,\n    <span class="json-string">&quot;x&quot;</span>\n  ]\n}',
    )
  })

  it('escapes everything in strings and keys, and an apostrophe shows as itself', () => {
    const html = highlightJson('{"<k>":"it\'s <script>alert(1)</script>"}')!
    expect(html).not.toMatch(/<script|<k>/)
    const shown = new DOMParser().parseFromString(`<pre>${html}</pre>`, 'text/html').body.textContent
    expect(shown).toBe('{\n  "<k>": "it\'s <script>alert(1)</script>"\n}')
  })

  it('gives null for text that is not JSON (shown unchanged)', () => {
    expect(highlightJson('{"a": 1,}')).toBeNull()
    expect(highlightJson('')).toBeNull()
  })

  it('escapes the five characters', () => {
    expect(escapeHtml(`&<>"'`)).toBe('&amp;&lt;&gt;&quot;&#039;')
  })
})
