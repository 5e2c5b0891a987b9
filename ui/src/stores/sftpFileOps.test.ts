// The store's file operations and clipboard against a scripted native side: which command each
// paste sends, what a cut deletes afterwards, and what it keeps.
import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { answer, calls, resetBridge } from '../testing/fakeBridge'
import { useSftpStore } from './sftp'

vi.mock('../bridge', async () => (await import('../testing/fakeBridge')).bridgeModule)

const settle = async (rounds = 8) => {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}

const entry = (folder: string, name: string, isDir = false) => ({
  name,
  path: `${folder}/${name}`,
  is_dir: isDir,
  is_symlink: false,
  symlink_target: null,
  size: 10,
  modified: 0,
  permissions: 0o100644,
  owner: null,
  group: null,
})

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args)
const transferCommands = ['sftp_move_local_paths', 'sftp_copy_local_paths', 'sftp_move_remote_paths', 'sftp_upload', 'sftp_download', 'sftp_transfer_remote_to_remote']

let warn: ReturnType<typeof vi.spyOn>
let error: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  localStorage.clear()
  resetBridge()
  setActivePinia(createPinia())
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  error = vi.spyOn(console, 'error').mockImplementation(() => {})
  for (const cmd of ['sftp_reset_cancel_transfers', 'sftp_cancel_all_transfers', 'sftp_cancel_transfer', 'sftp_batch_create_remote_dirs']) answer(cmd, () => null)
  answer('sftp_list_remote', (args) => [args.path, []])
  answer('sftp_list_local', (args) => [args.dirPath ?? '/home/u', []])
  answer('sftp_get_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  answer('sftp_get_remote_git_status', () => ({ is_repo: false, root: null, branch: null, files: {} }))
  answer('sftp_check_conflict', () => ({ exists: false, size: 0, modified: 0 }))
  for (const cmd of [...transferCommands, 'sftp_remove_local', 'sftp_remove_remote_file', 'sftp_remove_remote_dir']) answer(cmd, () => null)
})
afterEach(() => {
  warn.mockRestore()
  error.mockRestore()
})

async function storeWith() {
  const store = useSftpStore()
  store.localPath = '/home/u'
  await store.switchSession('s1', '/srv')
  store.remotePath = '/srv'
  await settle()
  calls.length = 0
  return store
}

describe('paste', () => {
  // source pane, source session, mode, target pane, target session, destination → command, clipboard after
  it.each<[string, 'local' | 'remote', string | null, 'copy' | 'cut', 'local' | 'remote', string | null, string, string, 'kept' | 'emptied']>([
    ['local cut to local', 'local', null, 'cut', 'local', null, '/home/u/dest', 'sftp_move_local_paths', 'emptied'],
    ['local copy to local', 'local', null, 'copy', 'local', null, '/home/u/dest', 'sftp_copy_local_paths', 'kept'],
    ['remote cut on the same session', 'remote', 's1', 'cut', 'remote', 's1', '/srv/dest', 'sftp_move_remote_paths', 'emptied'],
    ['remote copy on the same session', 'remote', 's1', 'copy', 'remote', 's1', '/srv/dest', 'sftp_transfer_remote_to_remote', 'kept'],
    ['remote cut to another session', 'remote', 's2', 'cut', 'remote', 's1', '/srv/dest', 'sftp_transfer_remote_to_remote', 'emptied'],
    ['local copy to remote', 'local', null, 'copy', 'remote', 's1', '/srv/dest', 'sftp_upload', 'kept'],
    ['local cut to remote', 'local', null, 'cut', 'remote', 's1', '/srv/dest', 'sftp_upload', 'emptied'],
    ['remote copy to local', 'remote', 's1', 'copy', 'local', null, '/home/u/dest', 'sftp_download', 'kept'],
    ['remote cut to local', 'remote', 's2', 'cut', 'local', null, '/home/u/dest', 'sftp_download', 'emptied'],
  ])('%s', async (_name, fromPane, fromSession, mode, toPane, toSession, destination, command, after) => {
    const store = await storeWith()
    const folder = fromPane === 'local' ? '/home/u/src' : '/srv/src'
    const files = [entry(folder, 'a.txt'), entry(folder, 'b.txt')]
    if (mode === 'cut') store.cutToClipboard(fromPane, files, fromSession)
    else store.copyToClipboard(fromPane, files, fromSession)
    await store.pasteFromClipboard(toPane, destination, toSession)
    await settle()
    const used = transferCommands.filter((cmd) => sent(cmd).length > 0)
    expect(used).toEqual([command])
    if (command.endsWith('_paths')) {
      expect(sent(command)).toHaveLength(1)
      expect(sent(command)[0]).toMatchObject({ paths: files.map((f) => f.path), targetDir: destination })
    } else {
      expect(sent(command)).toHaveLength(2)
    }
    if (command === 'sftp_transfer_remote_to_remote') {
      expect(sent(command).map((a) => [a.srcSessionId, a.destSessionId])).toEqual(Array(2).fill([fromSession, toSession]))
    }
    if (command === 'sftp_download') expect(sent(command).map((a) => a.sessionId)).toEqual([fromSession, fromSession])
    // A cut done through transfers deletes its sources from the side they came from, and only then.
    const deletes = [...sent('sftp_remove_local'), ...sent('sftp_remove_remote_file')].map((a) => a.path)
    const viaTransfer = !command.endsWith('_paths')
    expect(deletes).toEqual(mode === 'cut' && viaTransfer ? files.map((f) => f.path) : [])
    if (mode === 'cut' && viaTransfer && fromPane === 'remote') expect(sent('sftp_remove_remote_file').map((a) => a.sessionId)).toEqual([fromSession, fromSession])
    expect(store.clipboard === null).toBe(after === 'emptied')
  })

  it('a cut remote folder pasted on its session is moved into place and the pane shows the destination', async () => {
    const store = await storeWith()
    store.cutToClipboard('remote', [entry('/srv', 'site', true)])
    await store.pasteFromClipboard('remote', '/srv/archive')
    expect(sent('sftp_move_remote_paths')).toEqual([{ sessionId: 's1', paths: ['/srv/site'], targetDir: '/srv/archive' }])
    expect(store.remotePath).toBe('/srv/archive')
    expect(store.clipboard).toBeNull()
  })

  it('a copy into the folder it came from, on the same side, copies nothing onto itself and says so', async () => {
    const store = await storeWith()
    store.copyToClipboard('remote', [entry('/srv', 'a.txt'), entry('/srv', 'b.txt')])
    await store.pasteFromClipboard('remote', '/srv/')
    await settle()
    expect(transferCommands.filter((cmd) => sent(cmd).length > 0)).toEqual([])
    expect(store.transferToast?.message).toMatch(/^Skipped 2 items already in this folder/)
    store.cutToClipboard('local', [entry('/home/u', 'c.txt')])
    await store.pasteFromClipboard('local')
    expect(transferCommands.filter((cmd) => sent(cmd).length > 0)).toEqual([])
    expect(sent('sftp_remove_local')).toEqual([])
    // The same folder on another session is another place.
    store.copyToClipboard('remote', [entry('/srv', 'a.txt')], 's2')
    await store.pasteFromClipboard('remote', '/srv', 's1')
    await settle()
    expect(sent('sftp_transfer_remote_to_remote')).toHaveLength(1)
  })

  it('nothing happens without a clipboard or without a source session for a download', async () => {
    const store = useSftpStore()
    store.localPath = '/home/u'
    await store.pasteFromClipboard('local')
    store.copyToClipboard('remote', [entry('/srv', 'a.txt')])
    expect(store.clipboard?.sessionId).toBeUndefined()
    await store.pasteFromClipboard('local')
    await settle()
    expect(calls.map((c) => c.cmd).filter((c) => transferCommands.includes(c))).toEqual([])
  })

  it('a failed native move is logged and reaches the caller; the clipboard stays', async () => {
    const store = await storeWith()
    answer('sftp_move_local_paths', () => {
      throw 'Permission denied'
    })
    store.cutToClipboard('local', [entry('/home/u/src', 'a.txt')])
    await expect(store.pasteFromClipboard('local', '/home/u/dest')).rejects.toBe('Permission denied')
    expect(error).toHaveBeenCalledWith('Failed to paste from clipboard:', 'Permission denied')
    expect(store.clipboard?.files).toHaveLength(1)
  })
})

describe('cut clean-up', () => {
  it('a cut of three files whose upload fails for one deletes the two others and keeps the failed one as "cut"', async () => {
    const store = await storeWith()
    answer('sftp_upload', (args) => {
      if (args.localPath === '/home/u/b.txt') throw 'No space left on device'
      return null
    })
    const files = ['a.txt', 'b.txt', 'c.txt'].map((n) => entry('/home/u', n))
    store.cutToClipboard('local', files)
    await store.pasteFromClipboard('remote', '/srv/dest')
    await settle()
    expect(sent('sftp_remove_local').map((a) => a.path).sort()).toEqual(['/home/u/a.txt', '/home/u/c.txt'])
    expect(store.clipboard?.mode).toBe('cut')
    expect(store.clipboard?.files.map((f) => f.path)).toEqual(['/home/u/b.txt'])
    // A second paste retries the one left.
    answer('sftp_upload', () => null)
    await store.pasteFromClipboard('remote', '/srv/dest')
    await settle()
    expect(sent('sftp_remove_local').map((a) => a.path)).toContain('/home/u/b.txt')
    expect(store.clipboard).toBeNull()
  })

  it('a folder with one failed file inside keeps the whole folder', async () => {
    const store = await storeWith()
    answer('sftp_crawl_remote_paths', () => [
      { remote_path: '/srv/site/ok.txt', local_path: '/home/u/dl/site/ok.txt', file_name: 'ok.txt', size: 1 },
      { remote_path: '/srv/site/bad.txt', local_path: '/home/u/dl/site/bad.txt', file_name: 'bad.txt', size: 1 },
    ])
    answer('sftp_download', (args) => {
      if (args.remotePath === '/srv/site/bad.txt') throw 'Permission denied'
      return null
    })
    store.cutToClipboard('remote', [entry('/srv', 'site', true), entry('/srv', 'site-notes.txt')])
    await store.pasteFromClipboard('local', '/home/u/dl')
    await settle()
    expect(sent('sftp_remove_remote_dir')).toEqual([])
    // "site-notes.txt" begins with "site" but does not lie below it.
    expect(sent('sftp_remove_remote_file').map((a) => a.path)).toEqual(['/srv/site-notes.txt'])
    expect(store.clipboard?.files.map((f) => f.path)).toEqual(['/srv/site'])
  })

  it('a file skipped at the conflict prompt is not deleted', async () => {
    const store = await storeWith()
    answer('sftp_check_conflict', () => ({ exists: true, size: 5, modified: 1 }))
    store.conflictPolicy = 'skip'
    store.cutToClipboard('local', [entry('/home/u', 'a.txt')])
    await store.pasteFromClipboard('remote', '/srv/dest')
    await settle()
    expect(sent('sftp_remove_local')).toEqual([])
    expect(store.clipboard?.files).toHaveLength(1)
  })

  it('a cancel-all during the paste deletes nothing, also after the cancel has ended', async () => {
    const store = await storeWith()
    const held: Array<() => void> = []
    answer('sftp_upload', () => new Promise<null>((resolve) => held.push(() => resolve(null))))
    store.cutToClipboard('local', [entry('/home/u', 'a.txt'), entry('/home/u', 'b.txt')])
    const pasting = store.pasteFromClipboard('remote', '/srv/dest')
    await settle()
    await store.cancelAllTransfers()
    for (const release of held) release()
    store.isCancellingAll = false
    await pasting
    await settle()
    expect(sent('sftp_remove_local')).toEqual([])
    expect(store.clipboard?.files).toHaveLength(2)
  })

  it('a failed deletion of a source is logged and not kept', async () => {
    const store = await storeWith()
    answer('sftp_remove_local', () => {
      throw 'Read-only file system'
    })
    store.cutToClipboard('local', [entry('/home/u', 'a.txt')])
    await store.pasteFromClipboard('remote', '/srv/dest')
    await settle()
    expect(warn).toHaveBeenCalledWith('Failed to delete source file after cut transfer:', 'Read-only file system')
    expect(store.clipboard).toBeNull()
  })
})

describe('operations by target', () => {
  it.each<[string, (s: ReturnType<typeof useSftpStore>) => Promise<unknown>, string, Record<string, unknown>]>([
    ['new local folder', (s) => s.createLocalFolder('new dir'), 'sftp_create_local_dir', { path: '/home/u/new dir' }],
    ['new remote file in a base folder', (s) => s.createRemoteFile('s1', '-x "q"', false, '/'), 'sftp_create_remote_file', { sessionId: 's1', path: '/-x "q"', overwrite: false }],
    ['remote folder delete with a deletion id', (s) => s.deleteRemoteItem('s1', entry('/srv', 'd', true), 'del-1', true, true), 'sftp_remove_remote_dir', { sessionId: 's1', path: '/srv/d', deletionId: 'del-1', useFastRm: true }],
    ['remote file delete', (s) => s.deleteRemoteItem('s1', entry('/srv', 'f')), 'sftp_remove_remote_file', { sessionId: 's1', path: '/srv/f', deletionId: null }],
    ['local duplicate', (s) => s.duplicateItem('local', entry('/home/u', 'a.txt')), 'sftp_duplicate_local_path', { path: '/home/u/a.txt', newName: null }],
    ['remote extract into the archive folder', (s) => s.extractRemoteArchive('s1', '/srv/a.zip'), 'sftp_extract_remote_archive', { sessionId: 's1', archivePath: '/srv/a.zip', targetDir: null }],
  ])('%s', async (_name, run, command, args) => {
    const store = await storeWith()
    answer(command, () => 'ok')
    await run(store)
    expect(sent(command)).toEqual([args])
  })

  it('folder sizes are remembered by path; a remote checksum without a session fails with "No active session"', async () => {
    const store = useSftpStore()
    answer('sftp_get_local_dir_size', () => 4096)
    expect(await store.calculateDirSize('local', '/home/u/d')).toBe(4096)
    expect(store.calculatedDirSizes['/home/u/d']).toBe(4096)
    expect(await store.calculateDirSize('remote', '/srv')).toBe(0)
    await expect(store.calculateChecksum('remote', '/srv/a', 'md5')).rejects.toThrow('No active session')
  })

  it('a failed remote delete is logged with its path and rethrown', async () => {
    const store = await storeWith()
    answer('sftp_remove_remote_file', () => {
      throw 'Permission denied'
    })
    await expect(store.deleteRemoteItem('s1', entry('/srv', 'f'))).rejects.toBe('Permission denied')
    expect(error).toHaveBeenCalledWith('[Store] deleteRemoteItem failed:', '/srv/f', 'Permission denied')
  })

  it('a clipboard entry without "/" in its path takes the pane folder as its source folder', async () => {
    const store = await storeWith()
    store.copyToClipboard('local', [{ ...entry('', 'x'), path: 'x' }])
    expect(store.clipboard?.sourceDir).toBe('/home/u')
    store.cutToClipboard('remote', [entry('', 'top')])
    expect(store.clipboard).toMatchObject({ sourceDir: '/', sessionId: 's1', mode: 'cut' })
    store.copyToClipboard('remote', [])
    expect(store.clipboard?.mode).toBe('cut')
  })
})
