// Draws one bundled icon picture as an inline SVG, built with render functions from its tree.
import { h, type VNode } from 'vue'
import icons, { type IconPicture, type SvgNode } from 'virtual:velmoxia-icons'

const node = ([tag, attributes, children]: SvgNode): VNode => h(tag, attributes, children.map(node))

export function drawPicture(picture: IconPicture, size: number, attrs: Record<string, string> = {}): VNode {
  return h(
    'svg',
    { width: size, height: size, viewBox: `0 0 ${picture.w} ${picture.h}`, 'aria-hidden': 'true', focusable: 'false', ...attrs },
    picture.t.map(node),
  )
}

export const filePicture = (id: string): IconPicture | undefined => icons.file[id] ?? icons.file.file

// Distribution symbols are our own: a badge in the distribution's colour with its initial.
const DISTRO_BADGES: Record<string, [string, string]> = {
  wsl: ['#8aadf4', 'W'],
  linux: ['#eed49f', 'L'],
  tux: ['#eed49f', 'L'],
  ubuntu: ['#f5a97f', 'U'],
  debian: ['#ed8796', 'D'],
  arch: ['#7dc4e4', 'A'],
  fedora: ['#8aadf4', 'F'],
  opensuse: ['#a6da95', 'S'],
  alpine: ['#7dc4e4', 'A'],
  kali: ['#8aadf4', 'K'],
  gentoo: ['#c6a0f6', 'G'],
  nixos: ['#91d7e3', 'N'],
  mint: ['#a6da95', 'M'],
  manjaro: ['#8bd5ca', 'M'],
  void: ['#a6da95', 'V'],
  redhat: ['#ed8796', 'R'],
  rocky: ['#a6da95', 'R'],
  alma: ['#8aadf4', 'A'],
  centos: ['#c6a0f6', 'C'],
  popos: ['#91d7e3', 'P'],
}

function drawBadge(id: string, size: number): VNode {
  const [colour, letter] = DISTRO_BADGES[id]
  return h('svg', { width: size, height: size, viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' }, [
    h('circle', { cx: 8, cy: 8, r: 7, fill: 'none', stroke: colour, 'stroke-width': 1.5 }),
    h('text', { x: 8, y: 11.5, 'text-anchor': 'middle', 'font-size': 9, 'font-weight': 700, fill: colour, 'font-family': 'sans-serif' }, letter),
  ])
}

// A page symbol by id ("catppuccin:" prefix allowed): our line icons, then the file set, then the
// distribution badges (see `distroIcon`); unknown ids draw the plain file picture.
export function drawSymbol(name: string, size: number): VNode {
  const id = name.replace(/^catppuccin:/, '')
  if (id === 'globe' || id === 'remote') return drawPicture(icons.file.http ?? icons.ui.server, size)
  if (icons.ui[id]) return drawPicture(icons.ui[id], size)
  if (icons.file[id]) return drawPicture(icons.file[id], size)
  if (DISTRO_BADGES[id]) return drawBadge(id, size)
  return drawPicture(icons.file.file, size)
}
