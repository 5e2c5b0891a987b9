/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The program's version, from the file VERSION (set by the build).
declare const __APP_VERSION__: string

// The bundled icon pictures (scripts/iconSet.mjs): each a width, a height and an SVG tree of
// [tag, attributes, children].
declare module 'virtual:velmoxia-icons' {
  export type SvgNode = [string, Record<string, string>, SvgNode[]]
  export interface IconPicture {
    w: number
    h: number
    t: SvgNode[]
  }
  const icons: { file: Record<string, IconPicture>; ui: Record<string, IconPicture> }
  export default icons
}
