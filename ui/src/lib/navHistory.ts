// A pane's navigation history: the folders shown, in order, and where the pane stands in it.
// A folder shown by any means but back and forward is recorded; going back and then to a new
// folder drops the forward entries.

export interface NavHistory {
  paths: string[]
  index: number
}

export const emptyHistory = (): NavHistory => ({ paths: [], index: -1 })

export function recordVisit(history: NavHistory, path: string): NavHistory {
  if (!path) return history
  if (history.paths.length === 0) return { paths: [path], index: 0 }
  if (history.paths[history.index] === path) return history
  return { paths: [...history.paths.slice(0, history.index + 1), path], index: history.index + 1 }
}

export const canGoBack = (history: NavHistory) => history.index > 0
export const canGoForward = (history: NavHistory) => history.index >= 0 && history.index < history.paths.length - 1

// The history after a step back or forward, and the folder to list; null when the step is not possible.
export function step(history: NavHistory, direction: -1 | 1): { history: NavHistory; path: string } | null {
  if (direction === -1 ? !canGoBack(history) : !canGoForward(history)) return null
  const index = history.index + direction
  return { history: { paths: history.paths, index }, path: history.paths[index] }
}
