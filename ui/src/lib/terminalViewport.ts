// xterm.js 6 brings its scroll bar up to date on every line the buffer scrolls: each line feed of
// output runs the viewport's sync, which builds new scroll states and events for the scroll bar
// (several objects a line, a few hundred thousand lines for a large `cat`). The garbage grows the
// web process by well over 100 MB during a flood of output before the collector catches up, and
// halves how fast the terminal takes text in. The scroll bar is drawn once a frame anyway, so a
// sync asked for by a scroll is queued for the next frame (the viewport's own `queueSync`, which
// keeps one at a time) instead of run at once. Syncs the viewport asks for with a position (its own
// queued one, a jump) run as before.
//
// The viewport is the widget's internal object; a widget without it, or whose viewport no longer has
// these methods, is left as it is.

interface ViewportInternals {
  _sync(ydisp?: number): void
  queueSync(ydisp?: number): void
}

export function syncViewportOncePerFrame(terminal: object): boolean {
  const viewport = (terminal as { _core?: { _viewport?: Partial<ViewportInternals> } })._core?._viewport
  if (!viewport || typeof viewport._sync !== 'function' || typeof viewport.queueSync !== 'function') return false
  const sync = viewport._sync
  viewport._sync = function (this: ViewportInternals, ...args: [number?]) {
    if (args.length === 0) this.queueSync()
    else sync.apply(this, args)
  }
  return true
}
