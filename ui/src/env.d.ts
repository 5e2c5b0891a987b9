/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The program's version, from the file VERSION (set by the build).
declare const __APP_VERSION__: string
