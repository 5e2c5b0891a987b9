// The common ignore patterns the Transfers tab offers to add with one click, in the order shown.
export const IGNORE_QUICK_ADD_PRESETS: readonly string[] = [
  'node_modules',
  '.git',
  'dist',
  'build',
  '.next',
  '.nuxt',
  'target',
  'vendor',
  '__pycache__',
  '.venv',
  '.turbo',
  '.cache',
  'coverage',
  '*.log',
  '*.tmp',
  '*.bak',
  '*.swp',
]

// The presets no entry of the list equals, ignoring case.
export function missingIgnorePresets(patterns: readonly string[]): string[] {
  const present = new Set(patterns.map((pattern) => pattern.toLowerCase()))
  return IGNORE_QUICK_ADD_PRESETS.filter((preset) => !present.has(preset.toLowerCase()))
}
