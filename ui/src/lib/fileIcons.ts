// Which icon a file-view row carries: by the whole file name, by a known folder name, or by the
// extension; and which picture stands for a Linux distribution. Icon ids name pictures of the page's
// bundled icon set (see components/FileIcon.vue).

const byId = (table: Record<string, readonly string[]>): Readonly<Record<string, string>> =>
  Object.freeze(Object.fromEntries(Object.entries(table).flatMap(([id, keys]) => keys.map((key) => [key, id]))))

export const FILE_NAME_ICONS = byId({
  'package-json': ['package.json', 'package-lock.json'],
  cargo: ['cargo.toml'],
  'cargo-lock': ['cargo.lock'],
  docker: ['dockerfile'],
  'docker-compose': ['docker-compose.yml', 'docker-compose.yaml'],
  'docker-ignore': ['.dockerignore'],
  git: ['.gitignore', '.gitattributes', '.gitmodules'],
  env: ['.env', '.env.local', '.env.development', '.env.production', '.env.example'],
  'typescript-config': ['tsconfig.json'],
  'javascript-config': ['jsconfig.json'],
  markdown: ['readme.md', 'readme'],
  license: ['license', 'license.md', 'license.txt', 'licence'],
  makefile: ['makefile', 'justfile'],
  tauri: ['tauri.conf.json'],
  nuxt: ['nuxt.config.ts', 'nuxt.config.js'],
  tailwind: ['tailwind.config.js', 'tailwind.config.ts'],
  vite: ['vite.config.ts', 'vite.config.js'],
  next: ['next.config.js', 'next.config.mjs'],
  editorconfig: ['.editorconfig'],
  text: ['robots.txt'],
  config: ['.prettierrc', '.eslintrc'],
})

export const FOLDER_NAME_ICONS = byId({
  'folder-src': ['src', 'source', 'sources'],
  'folder-dist': ['dist', 'build', 'out', '.output', 'target'],
  'folder-node': ['node_modules'],
  'folder-git': ['.git'],
  'folder-github': ['.github'],
  'folder-docs': ['docs', 'doc', 'documentation'],
  'folder-config': ['config', 'configs', '.config'],
  'folder-public': ['public', 'static'],
  'folder-assets': ['assets'],
  'folder-components': ['components'],
  'folder-images': ['images', 'img', 'icons'],
  'folder-download': ['download', 'downloads'],
  'folder-database': ['db', 'database'],
  'folder-docker': ['docker', '.docker'],
  'folder-tests': ['tests', 'test', '__tests__', 'spec'],
  'folder-api': ['api', 'apis', 'routes'],
  'folder-server': ['server'],
  'folder-app': ['app'],
  'folder-scripts': ['scripts'],
  'folder-shared': ['shared'],
  'folder-temp': ['temp', 'tmp', 'cache'],
  'folder-vscode': ['.vscode'],
})

export const EXTENSION_ICONS = byId({
  typescript: ['ts'],
  'typescript-react': ['tsx'],
  javascript: ['js', 'mjs', 'cjs'],
  'javascript-react': ['jsx'],
  vue: ['vue'],
  svelte: ['svelte'],
  json: ['json', 'jsonc', 'json5'],
  rust: ['rs'],
  python: ['py', 'pyw'],
  'python-compiled': ['pyc'],
  go: ['go'],
  c: ['c', 'h'],
  cpp: ['cpp', 'hpp', 'cc', 'cxx'],
  csharp: ['cs'],
  java: ['java', 'jar', 'class'],
  kotlin: ['kt', 'kts'],
  swift: ['swift'],
  php: ['php'],
  ruby: ['rb'],
  dart: ['dart'],
  lua: ['lua'],
  r: ['r'],
  zig: ['zig'],
  nim: ['nim'],
  elixir: ['ex', 'exs'],
  erlang: ['erl', 'hrl'],
  clojure: ['clj'],
  scala: ['scala'],
  html: ['html', 'htm'],
  css: ['css'],
  sass: ['scss', 'sass'],
  less: ['less'],
  postcss: ['postcss'],
  yaml: ['yaml', 'yml'],
  toml: ['toml'],
  xml: ['xml'],
  database: ['sql', 'sqlite', 'db'],
  config: ['ini', 'conf', 'cfg'],
  markdown: ['md', 'markdown'],
  'markdown-mdx': ['mdx'],
  text: ['txt', 'text'],
  log: ['log'],
  pdf: ['pdf'],
  bash: ['sh', 'bash', 'zsh'],
  powershell: ['ps1', 'psm1'],
  batch: ['bat', 'cmd'],
  svg: ['svg'],
  image: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'ico', 'bmp', 'tiff'],
  video: ['mp4', 'mkv', 'webm', 'avi', 'mov'],
  audio: ['mp3', 'wav', 'ogg', 'flac', 'm4a'],
  zip: ['zip', 'tar', 'gz', 'tgz', 'bz2', 'xz', '7z', 'rar'],
  binary: ['iso', 'bin', 'exe', 'dll', 'so', 'dylib'],
})

const has = (table: Readonly<Record<string, string>>, key: string) => Object.prototype.hasOwnProperty.call(table, key)

export function fileIconId(name: string, isDir = false, isOpen = false): string {
  const lower = name.trim().toLowerCase()
  if (isDir) {
    if (has(FOLDER_NAME_ICONS, lower)) return isOpen ? `${FOLDER_NAME_ICONS[lower]}-open` : FOLDER_NAME_ICONS[lower]
    return isOpen ? 'folder-open' : 'folder'
  }
  if (has(FILE_NAME_ICONS, lower)) return FILE_NAME_ICONS[lower]
  if (lower.endsWith('.d.ts')) return 'typescript-def'
  if (lower.endsWith('.tar.gz') || lower.endsWith('.tar.bz2') || lower.endsWith('.tar.xz')) return 'zip'
  const dot = lower.lastIndexOf('.')
  if (dot !== -1 && dot < lower.length - 1) {
    const extension = lower.slice(dot + 1)
    if (has(EXTENSION_ICONS, extension)) return EXTENSION_ICONS[extension]
  }
  return 'file'
}

// Checked in this order; the first whose word the name contains wins.
const DISTRO_WORDS: ReadonlyArray<[string, string]> = [
  ['ubuntu', 'ubuntu'],
  ['debian', 'debian'],
  ['arch', 'arch'],
  ['fedora', 'fedora'],
  ['suse', 'opensuse'],
  ['alpine', 'alpine'],
  ['kali', 'kali'],
  ['gentoo', 'gentoo'],
  ['nix', 'nixos'],
  ['manjaro', 'manjaro'],
  ['void', 'void'],
  ['rocky', 'rocky'],
  ['alma', 'alma'],
  ['centos', 'centos'],
  ['redhat', 'redhat'],
  ['rhel', 'redhat'],
  ['mint', 'mint'],
  ['pop', 'popos'],
]

export function distroIcon(name: string | null | undefined): string {
  if (!name) return 'linux'
  const key = name.toLowerCase().replace(/[^a-z0-9]/g, '')
  if (key === 'wsl' || key === 'wsllocalhost') return 'wsl'
  return DISTRO_WORDS.find(([word]) => key.includes(word))?.[1] ?? 'linux'
}
