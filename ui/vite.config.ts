/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'
import { iconFiles } from './scripts/icons.mjs'
import { iconSetPlugin } from './scripts/iconSet.mjs'

// The program's one version number lives in the file VERSION at the top of the tree.
const appVersion = readFileSync(new URL('../VERSION', import.meta.url), 'utf8').trim()

// The icons are drawn by our own generator: emitted into the build output and served by the
// development server under the same paths.
function applicationIcons(): Plugin {
  return {
    name: 'velmoxia-icons',
    configureServer(server) {
      const files = new Map(iconFiles().map(([name, png]) => [`/${name}`, png]))
      server.middlewares.use((req, res, next) => {
        const png = files.get((req.url ?? '').split('?')[0])
        if (!png) return next()
        res.setHeader('Content-Type', 'image/png')
        res.end(png)
      })
    },
    generateBundle() {
      for (const [fileName, source] of iconFiles()) this.emitFile({ type: 'asset', fileName, source })
    },
  }
}

export default defineConfig({
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(appVersion) },
  plugins: [vue(), applicationIcons(), iconSetPlugin()],
  build: {
    target: 'es2022',
    // The window loads every file from the program itself: nothing is gained by inlining small assets.
    assetsInlineLimit: 0,
    rollupOptions: {
      // The bridge is an entry of its own: its file ("assets/bridge-<hash>.js") keeps its export
      // names, so the end-to-end tests can import the very instance the page uses.
      input: { index: 'index.html', bridge: 'src/bridge/index.ts' },
      preserveEntrySignatures: 'exports-only',
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // A ceiling, not a speed check: the first test of a file also pays for importing its component
    // tree, which takes several seconds on a busy machine.
    testTimeout: 30_000,
  },
})
