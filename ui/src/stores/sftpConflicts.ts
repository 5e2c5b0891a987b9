// Whether an existing destination is overwritten or skipped: the default policy, the per-batch
// "… All" answer, and the prompt, of which at most one is open in the whole page. Requests for a
// prompt wait in one chain in the order they came; a request whose batch got an "… All" answer while
// it waited takes that answer without a prompt.
import { shallowRef, type Ref } from 'vue'
import { invoke } from '../bridge'

export type ConflictPolicy = 'ask' | 'overwrite' | 'skip'
export type ConflictDirection = 'download' | 'upload' | 'transfer'
export type ConflictChoice = 'skip-all' | 'skip' | 'overwrite-all' | 'overwrite'
export type ConflictAction = 'overwrite' | 'skip'

export interface ConflictBatch {
  override: ConflictAction | null
}

export interface FileFacts {
  size: number
  modified: number
  path: string
}

export interface ConflictDialog {
  fileName: string
  direction: ConflictDirection
  source: FileFacts
  destination: FileFacts
  show: true
  resolve: (choice: ConflictChoice) => void
}

interface FileConflictInfo {
  exists: boolean
  size: number
  modified: number
}

export const newConflictBatch = (): ConflictBatch => ({ override: null })

export function isPathUnder(path: string, set: Iterable<string>): boolean {
  for (const member of set) {
    if (path === member || path.startsWith(`${member}/`) || path.startsWith(`${member}\\`)) return true
  }
  return false
}

export function shouldSkipConflictCheck(facts: {
  isChildOfBrandNew: boolean
  policy: ConflictPolicy
  batchOverride: ConflictAction | null
}): boolean {
  return facts.isChildOfBrandNew || facts.policy === 'overwrite' || facts.batchOverride === 'overwrite'
}

export function createConflictHelpers(conflictPolicy: Ref<ConflictPolicy>) {
  const activeConflictDialog = shallowRef<ConflictDialog | null>(null)
  let chain: Promise<unknown> = Promise.resolve()

  function ask(batch: ConflictBatch, prompt: Omit<ConflictDialog, 'show' | 'resolve'>): Promise<ConflictAction> {
    if (batch.override) return Promise.resolve(batch.override)
    const turn = chain.then(async (): Promise<ConflictAction> => {
      if (batch.override) return batch.override
      const choice = await new Promise<ConflictChoice>((resolve) => {
        activeConflictDialog.value = { ...prompt, show: true, resolve }
      })
      if (choice === 'skip-all') batch.override = 'skip'
      else if (choice === 'overwrite-all') batch.override = 'overwrite'
      return choice === 'skip' || choice === 'skip-all' ? 'skip' : 'overwrite'
    })
    chain = turn.catch(() => {})
    return turn
  }

  function resolveConflict(choice: ConflictChoice) {
    const dialog = activeConflictDialog.value
    activeConflictDialog.value = null
    dialog?.resolve(choice)
  }

  async function determineConflictAction(
    direction: ConflictDirection,
    fileName: string,
    source: FileFacts,
    destinationPath: string,
    sessionId: string | null | undefined,
    destinationIsRemote?: boolean,
    batch: ConflictBatch = newConflictBatch(),
  ): Promise<ConflictAction> {
    const policy = conflictPolicy.value
    if (batch.override === 'overwrite' || (policy === 'overwrite' && batch.override === null)) return 'overwrite'
    try {
      const isRemote = destinationIsRemote ?? (direction === 'upload' || direction === 'transfer')
      const info = await invoke<FileConflictInfo>('sftp_check_conflict', {
        sessionId: isRemote ? (sessionId ?? null) : null,
        path: destinationPath,
        isRemote,
      })
      if (!info?.exists) return 'overwrite'
      if (batch.override === 'skip' || (batch.override === null && policy === 'skip')) return 'skip'
      return await ask(batch, {
        fileName,
        direction,
        source,
        destination: { size: info.size, modified: info.modified, path: destinationPath },
      })
    } catch (error) {
      console.warn('Failed to check conflict, defaulting to overwrite:', error)
      return 'overwrite'
    }
  }

  return {
    activeConflictDialog,
    determineConflictAction,
    resolveConflict,
    shouldSkipConflictCheck,
    isPathUnder,
    newConflictBatch,
  }
}

export type ConflictHelpers = ReturnType<typeof createConflictHelpers>
