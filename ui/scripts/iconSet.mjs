// The page's icon pictures, taken at build time from two Iconify sets installed from npm (the
// Catppuccin file icons and the Lucide line icons) and served to the page as the virtual module
// "virtual:velmoxia-icons". Nothing is fetched at run time.
//
// Each picture's SVG body is turned here into a plain tree of [tag, attributes, children] so that
// the page draws it with render functions: no markup text is ever parsed in the page.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(import.meta.url)

// Line icons of the page's own symbols and controls, by the id the page uses.
export const UI_ICONS = {
  server: 'server',
  network: 'network',
  connection: 'cable',
  settings: 'settings',
  disconnect: 'unplug',
  laptop: 'laptop',
  computer: 'monitor',
  download: 'download',
  upload: 'upload',
  rename: 'pencil',
  refresh: 'refresh-cw',
  delete: 'trash-2',
  trash: 'trash',
  'select-all': 'square-check',
  copy: 'copy',
  bookmark: 'bookmark',
  'bookmark-filled': 'bookmark',
  terminal: 'terminal',
  search: 'search',
  compare: 'git-compare',
  'new-file': 'file-plus',
  'new-folder': 'folder-plus',
  eye: 'eye',
  'eye-off': 'eye-off',
  code: 'code',
  shield: 'shield',
  package: 'package',
  sync: 'refresh-ccw',
  'chevron-left': 'chevron-left',
  'chevron-right': 'chevron-right',
  'chevron-down': 'chevron-down',
  'arrow-up': 'arrow-up',
  'arrow-down': 'arrow-down',
  filter: 'list-filter',
  x: 'x',
  check: 'check',
  lock: 'lock',
  warning: 'triangle-alert',
  'git-branch': 'git-branch',
  spinner: 'loader-circle',
  'clipboard-check': 'clipboard-check',
  'success-mark': 'circle-check',
  'error-mark': 'circle-x',
  lockstep: 'link',
  cut: 'scissors',
  paste: 'clipboard-paste',
  symlink: 'link-2',
  archive: 'archive',
  extract: 'package-open',
  checksum: 'hash',
  'dir-size': 'hard-drive',
  'open-external': 'external-link',
  duplicate: 'files',
  'folder-open': 'folder-open',
}

const ATTRIBUTE = /([:\w-]+)="([^"]*)"/g
const TAG = /<(\/?)([\w:-]+)((?:\s+[:\w-]+="[^"]*")*)\s*(\/?)>/g

// "<g a="1"><path d="…"/></g>" -> [["g", {a: "1"}, [["path", {d: "…"}, []]]]]
export function svgTree(body) {
  const root = []
  const stack = [root]
  let consumed = 0
  for (const match of body.matchAll(TAG)) {
    if (body.slice(consumed, match.index).trim() !== '') throw new Error(`text inside an icon body: ${body}`)
    consumed = match.index + match[0].length
    const [, closing, tag, attributeText, selfClosing] = match
    if (closing) {
      stack.pop()
      if (stack.length === 0) throw new Error(`unbalanced icon body: ${body}`)
      continue
    }
    const attributes = {}
    for (const [, name, value] of attributeText.matchAll(ATTRIBUTE)) attributes[name] = value
    const node = [tag, attributes, []]
    stack.at(-1).push(node)
    if (!selfClosing) stack.push(node[2])
  }
  if (stack.length !== 1 || body.slice(consumed).trim() !== '') throw new Error(`unbalanced icon body: ${body}`)
  return root
}

function readSet(name) {
  return JSON.parse(readFileSync(require.resolve(`@iconify-json/${name}/icons.json`), 'utf8'))
}

function picture(set, id) {
  const icon = set.icons[id] ?? set.icons[set.aliases?.[id]?.parent]
  if (!icon) throw new Error(`the ${set.prefix} icon set has no "${id}"`)
  return { w: icon.width ?? set.width ?? 16, h: icon.height ?? set.height ?? 16, t: svgTree(icon.body) }
}

export function iconModuleSource() {
  const files = readSet('catppuccin')
  const lines = readSet('lucide')
  const file = {}
  for (const id of Object.keys(files.icons)) file[id] = picture(files, id)
  for (const id of Object.keys(files.aliases ?? {})) file[id] = picture(files, id)
  const ui = {}
  for (const [id, source] of Object.entries(UI_ICONS)) ui[id] = picture(lines, source)
  // A filled bookmark: the same outline, filled with the text colour.
  ui['bookmark-filled'] = { ...ui['bookmark-filled'], t: ui['bookmark-filled'].t.map(([tag, a, c]) => [tag, { ...a, fill: 'currentColor' }, c]) }
  // A JSON text parses much faster than the same data as a script literal.
  return `export default JSON.parse(${JSON.stringify(JSON.stringify({ file, ui }))})\n`
}

export const ICON_MODULE_ID = 'virtual:velmoxia-icons'

export function iconSetPlugin() {
  const resolved = `\0${ICON_MODULE_ID}`
  return {
    name: 'velmoxia-icon-set',
    resolveId(id) {
      return id === ICON_MODULE_ID ? resolved : null
    },
    load(id) {
      return id === resolved ? iconModuleSource() : null
    },
  }
}
