// The size rule of the terminal view: when a new terminal size goes to the remote pseudo-terminal.
// A hidden or collapsed element, a size too small to use (10 columns or fewer, 2 rows or fewer) and
// an unchanged size send nothing.

export interface PtySize {
  cols: number
  rows: number
}

export interface ElementBox {
  clientWidth: number
  clientHeight: number
}

export const MIN_COLS_EXCLUSIVE = 10
export const MIN_ROWS_EXCLUSIVE = 2

// `fit` fits the widget to the element and answers its columns and rows; it may throw (a widget not
// yet laid out). Answers the size to send, or null.
export function nextPtySize(element: ElementBox | null, fit: (() => PtySize) | null, last: PtySize): PtySize | null {
  if (!element || !fit || element.clientWidth <= 0 || element.clientHeight <= 0) return null
  let size: PtySize
  try {
    size = fit()
  } catch {
    return null
  }
  if (size.cols <= MIN_COLS_EXCLUSIVE || size.rows <= MIN_ROWS_EXCLUSIVE) return null
  if (size.cols === last.cols && size.rows === last.rows) return null
  return { cols: size.cols, rows: size.rows }
}
