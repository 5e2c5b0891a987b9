// The width of the browser's left pane, in percent of the split area.

export const LEFT_PANE_PERCENT_KEY = 'velmoxia_left_pane_percent'
export const MIN_PANE_PERCENT = 20
export const MAX_PANE_PERCENT = 80
export const DEFAULT_PANE_PERCENT = 50

// The width for a pointer at `x` over an area starting at `left` and `width` wide: one decimal, clamped.
export function splitterPercent(x: number, left: number, width: number): number {
  if (!(width > 0)) return DEFAULT_PANE_PERCENT
  const percent = Math.round(((x - left) / width) * 1000) / 10
  return Math.min(MAX_PANE_PERCENT, Math.max(MIN_PANE_PERCENT, percent))
}

// A stored width counts only when it is a number within the limits.
export function readStoredPercent(stored: string | null): number {
  if (stored === null || stored.trim() === '') return DEFAULT_PANE_PERCENT
  const value = Number(stored)
  return Number.isFinite(value) && value >= MIN_PANE_PERCENT && value <= MAX_PANE_PERCENT ? value : DEFAULT_PANE_PERCENT
}
