import { describe, expect, it } from 'vitest'
import { highlightLine, splitAtMatches } from './searchHighlight'

const M = (s: string) => `<mark class="search-hit">${s}</mark>`

describe('highlightLine', () => {
  it.each<[string, string, string, boolean, string]>([
    ['markup in the line stays text', 'if (a < b && c > d) return "<b>"', 'return', false, `if (a &lt; b &amp;&amp; c &gt; d) ${M('return')} &quot;&lt;b&gt;&quot;`],
    ['a query that is markup is found literally', 'say <b>bold</b> twice <b>', '<b>', false, `say ${M('&lt;b&gt;')}bold&lt;/b&gt; twice ${M('&lt;b&gt;')}`],
    ['quotes and apostrophes', `it's "quoted"`, "'", false, `it${M('&#39;')}s &quot;quoted&quot;`],
    ['regex characters are literal', 'a.b a*b (a+b)', 'a*b', false, `a.b ${M('a*b')} (a+b)`],
    ['case is ignored by default', 'Main main MAIN', 'main', false, `${M('Main')} ${M('main')} ${M('MAIN')}`],
    ['match case', 'Main main MAIN', 'main', true, `Main ${M('main')} MAIN`],
    ['no query: only escaped', '<script>alert(1)</script>', '', false, '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['blanks in the query count as typed', 'a  b a b', ' b', false, `a ${M(' b')} a${M(' b')}`],
    ['an entity-like query does not match inside an escape', 'a & b &amp; c', 'amp', false, `a &amp; b &amp;${M('amp')}; c`],
    ['no hit', 'nothing here', 'zzz', false, 'nothing here'],
  ])('%s', (_what, line, query, caseSensitive, html) => {
    expect(highlightLine(line, query, caseSensitive)).toBe(html)
  })

  it('never lets a tag of the line or the query through', () => {
    const html = highlightLine('<img src=x onerror=alert(1)>', '<img', false)
    const host = document.createElement('div')
    host.innerHTML = html
    expect(host.querySelector('img')).toBeNull()
    expect(host.textContent).toBe('<img src=x onerror=alert(1)>')
    expect(host.querySelector('mark')?.textContent).toBe('<img')
  })
})

describe('splitAtMatches', () => {
  it('keeps the line\'s own spelling in every piece', () => {
    expect(splitAtMatches('FooBARfoo', 'bar', false)).toEqual([
      { text: 'Foo', match: false },
      { text: 'BAR', match: true },
      { text: 'foo', match: false },
    ])
  })
})
