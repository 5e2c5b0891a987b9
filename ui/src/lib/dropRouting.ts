// Where a drop in the file view goes: from what was dragged (entries of a pane, or files from the
// desktop), where it landed (the right pane, the left pane, or a folder row or ".." row of a side)
// and the modifier held, the one action to run. Pure: the browser resolves the destination folder
// and runs the action.
//
// Sides: "local" is the left pane while it shows the local disk; "remote" is the right pane, and
// the left pane while it shows a session (with that session).

export type DropSide = 'local' | 'remote'
export type PaneName = 'left' | 'right'

export interface DragFile {
  name: string
  path: string
  is_dir: boolean
  is_symlink?: boolean
  size: number
  modified: number
  permissions?: number
}

export interface DragRecord {
  source: 'local' | 'remote'
  sessionId?: string
  fromPane: PaneName
  files: DragFile[]
}

export const DRAG_TYPE = 'velmoxia-drag'

export type DropData = { kind: 'record'; record: DragRecord } | { kind: 'desktop'; paths: string[] } | { kind: 'none' }

export type DropPlace =
  | { on: 'right-pane'; session: string | null }
  | { on: 'left-pane' }
  | { on: 'folder'; side: DropSide; session: string | null }

export interface DropContext {
  activeSession: string | null // the right pane's session
  leftSession: string | null // the session the left pane shows, null while it shows the local disk
  copyModifier: boolean // Ctrl or Alt held
}

export type DropAction =
  | { kind: 'none' }
  | { kind: 'upload'; files: DragFile[]; folder: string } // the browser's upload action
  | { kind: 'download'; files: DragFile[]; folder: string } // the browser's download action
  | { kind: 'remote-to-remote'; from: string; to: string; files: DragFile[]; folder: string }
  | { kind: 'copy-remote'; session: string; files: DragFile[]; folder: string }
  | { kind: 'move-remote'; session: string; files: DragFile[]; folder: string }
  | { kind: 'copy-local'; files: DragFile[]; folder: string }
  | { kind: 'desktop-upload'; session: string; paths: string[]; folder: string }
  | { kind: 'desktop-copy-local'; paths: string[]; folder: string }

const NONE: DropAction = { kind: 'none' }

// Entries of a session dropped on a remote side of `session`: across sessions, and every drag out of
// the left pane, copies server to server; inside the right pane's own session it moves (copies with
// Ctrl or Alt).
function remoteOntoRemote(record: DragRecord, session: string, folder: string, ctx: DropContext): DropAction {
  const from = record.sessionId || session
  if (from !== session || record.fromPane === 'left') return { kind: 'remote-to-remote', from, to: session, files: record.files, folder }
  if (ctx.copyModifier) return { kind: 'copy-remote', session, files: record.files, folder }
  return { kind: 'move-remote', session, files: record.files, folder }
}

export function routeDrop(data: DropData, place: DropPlace, folder: string, ctx: DropContext): DropAction {
  if (data.kind === 'none') return NONE

  if (place.on === 'right-pane') {
    const session = place.session || ctx.activeSession
    if (!session) return NONE
    if (data.kind === 'desktop') return data.paths.length > 0 ? { kind: 'desktop-upload', session, paths: data.paths, folder } : NONE
    const { record } = data
    if (record.files.length === 0) return NONE
    if (record.source === 'local') return { kind: 'upload', files: record.files, folder }
    return remoteOntoRemote(record, session, folder, ctx)
  }

  if (place.on === 'left-pane') {
    if (data.kind === 'desktop') {
      if (data.paths.length === 0) return NONE
      return ctx.leftSession
        ? { kind: 'desktop-upload', session: ctx.leftSession, paths: data.paths, folder }
        : { kind: 'desktop-copy-local', paths: data.paths, folder }
    }
    const { record } = data
    // Only entries of the right pane's session go to the left pane; a drag of the left pane's own
    // entries (local files, or the left session's) dropped back on it does nothing.
    if (record.source !== 'remote' || record.fromPane !== 'right' || !ctx.activeSession || record.files.length === 0) return NONE
    return { kind: 'download', files: record.files, folder }
  }

  // A folder row or the ".." row.
  const session = place.side === 'remote' ? place.session || ctx.activeSession : null
  if (place.side === 'remote' && !session) return NONE
  if (data.kind === 'desktop') {
    if (data.paths.length === 0) return NONE
    return place.side === 'local'
      ? { kind: 'desktop-copy-local', paths: data.paths, folder }
      : { kind: 'desktop-upload', session: session!, paths: data.paths, folder }
  }
  const { record } = data
  if (record.files.length === 0) return NONE
  if (place.side === 'local') {
    if (record.source === 'local') return { kind: 'copy-local', files: record.files, folder }
    return record.sessionId || place.session || ctx.activeSession ? { kind: 'download', files: record.files, folder } : NONE
  }
  if (record.source === 'local') return { kind: 'upload', files: record.files, folder }
  return remoteOntoRemote(record, session!, folder, ctx)
}

// ---- drops onto themselves ----

const trimEnd = (path: string) => (path.length > 1 ? path.replace(/[/\\]+$/, '') : path)

// The folder holding `path` ("/" for an item directly below the root; "" when there is none).
export function parentFolder(path: string): string {
  const p = trimEnd(path)
  const at = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'))
  if (at < 0) return ''
  if (at === 0) return p[0]
  const head = p.slice(0, at)
  return /^[A-Za-z]:$/.test(head) ? `${head}${p[at]}` : head
}

const sameFolder = (a: string, b: string) => trimEnd(a).replace(/\\/g, '/') === trimEnd(b).replace(/\\/g, '/')
const isInside = (folder: string, item: string) => {
  const f = trimEnd(folder).replace(/\\/g, '/')
  const i = trimEnd(item).replace(/\\/g, '/')
  return f === i || f.startsWith(i === '/' ? '/' : `${i}/`)
}

// Splits the entries of a copy or move into those that may go and those that would land on
// themselves: an entry already in the destination folder of the same place (same session, or both
// local), or a folder dropped into itself or one of its own subfolders. `sourceSession` and
// `destSession` are null for the local disk.
export function withoutSelfDrops<T extends DragFile>(
  files: readonly T[],
  sourceSession: string | null,
  destSession: string | null,
  folder: string,
): { kept: T[]; skipped: T[] } {
  if (sourceSession !== destSession) return { kept: [...files], skipped: [] }
  const kept: T[] = []
  const skipped: T[] = []
  for (const file of files) {
    if (sameFolder(parentFolder(file.path), folder) || (file.is_dir && isInside(folder, file.path))) skipped.push(file)
    else kept.push(file)
  }
  return { kept, skipped }
}

export function selfDropText(skipped: readonly DragFile[]): string {
  return skipped.length === 1
    ? `Skipped "${skipped[0].name}": source and destination are the same`
    : `Skipped ${skipped.length} items: source and destination are the same`
}

// The drag payload written into the drag data ("application/json" and "text/plain").
export function dragPayload(record: DragRecord): string {
  return JSON.stringify({ type: DRAG_TYPE, ...record })
}

// A drag payload read back from drag data; null when it is not one of ours or holds no entries.
// Entries without a path are left out.
export function readDragPayload(text: string | null | undefined): DragRecord | null {
  if (!text) return null
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (!value || typeof value !== 'object') return null
  const v = value as Record<string, unknown>
  if (v.type !== DRAG_TYPE || !Array.isArray(v.files)) return null
  const files = (v.files as unknown[]).filter(
    (f): f is DragFile => !!f && typeof f === 'object' && typeof (f as DragFile).path === 'string' && (f as DragFile).path !== '' && typeof (f as DragFile).name === 'string',
  )
  if (files.length === 0) return null
  const source = v.source === 'remote' ? 'remote' : v.source === 'local' ? 'local' : null
  if (!source) return null
  return {
    source,
    sessionId: typeof v.sessionId === 'string' ? v.sessionId : undefined,
    fromPane: v.fromPane === 'left' ? 'left' : 'right',
    files: files.map((f) => ({ ...f, is_dir: f.is_dir === true, size: Number(f.size) || 0, modified: Number(f.modified) || 0 })),
  }
}
