// File pictures for long lists: each picture is put once into a hidden sprite in the document (a
// <symbol>), and a row draws it with a two-element <svg><use/></svg> instead of building the
// picture's whole tree again for every row.
import { filePicture } from './iconPicture'
import type { SvgNode } from 'virtual:velmoxia-icons'

const SVG = 'http://www.w3.org/2000/svg'
const SPRITE_ID = 'velmoxia-file-icon-sprite'
const placed = new Set<string>()
let sprite: SVGSVGElement | null = null

function build([tag, attributes, children]: SvgNode): Element {
  const element = document.createElementNS(SVG, tag)
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value)
  for (const child of children) element.appendChild(build(child))
  return element
}

function spriteElement(): SVGSVGElement {
  if (sprite?.isConnected) return sprite
  placed.clear()
  sprite = document.createElementNS(SVG, 'svg') as SVGSVGElement
  sprite.id = SPRITE_ID
  sprite.setAttribute('aria-hidden', 'true')
  sprite.setAttribute('style', 'position:absolute;width:0;height:0;overflow:hidden')
  document.body.appendChild(sprite)
  return sprite
}

export const fileIconSymbolId = (iconId: string) => `velmoxia-file-icon-${iconId}`

// The reference ("#…") of the file picture `iconId`, placed into the sprite on first use.
export function fileIconHref(iconId: string): string {
  const symbolId = fileIconSymbolId(iconId)
  const host = spriteElement()
  if (!placed.has(iconId)) {
    const picture = filePicture(iconId)!
    const symbol = document.createElementNS(SVG, 'symbol')
    symbol.id = symbolId
    symbol.setAttribute('viewBox', `0 0 ${picture.w} ${picture.h}`)
    for (const node of picture.t) symbol.appendChild(build(node))
    host.appendChild(symbol)
    placed.add(iconId)
  }
  return `#${symbolId}`
}
