import { describe, expect, it } from 'vitest'
import {
  compareBadge,
  compareDirectories,
  compareRowStyle,
  entriesToDownload,
  entriesToUpload,
  type CompareCriteria,
  type CompareEntry,
  type CompareStatus,
} from './directoryComparison'

const file = (name: string, size: number, modified: number): CompareEntry => ({ name, is_dir: false, size, modified })
const dir = (name: string, modified = 0): CompareEntry => ({ name, is_dir: true, size: 4096, modified })

describe('compareDirectories: one pair of same-named entries', () => {
  it.each<[string, CompareEntry, CompareEntry, CompareCriteria, CompareStatus]>([
    ['times exactly 2 s apart', file('a', 10, 1000), file('a', 10, 1002), 'size_and_time', 'identical'],
    ['times 2 s apart the other way', file('a', 10, 1002), file('a', 10, 1000), 'size_and_time', 'identical'],
    ['local 3 s newer', file('a', 10, 1003), file('a', 10, 1000), 'size_and_time', 'local_newer'],
    ['remote 3 s newer', file('a', 10, 1000), file('a', 10, 1003), 'size_and_time', 'remote_newer'],
    ['size only ignores an hour', file('a', 10, 1000), file('a', 10, 4600), 'size_only', 'identical'],
    ['size only still sees sizes', file('a', 10, 1000), file('a', 11, 1000), 'size_only', 'size_different'],
    ['different sizes beat times', file('a', 10, 9000), file('a', 11, 1000), 'size_and_time', 'size_different'],
    ['two folders whatever their times', dir('a', 1), dir('a', 9999), 'size_and_time', 'identical'],
    ['local folder, remote file', dir('a'), file('a', 4096, 0), 'size_and_time', 'size_different'],
    ['local file, remote folder', file('a', 4096, 0), dir('a'), 'size_only', 'size_different'],
    ['a missing time counts 0', { name: 'a', is_dir: false, size: 1 }, file('a', 1, 3), 'size_and_time', 'remote_newer'],
  ])('%s', (_what, local, remote, criteria, status) => {
    const result = compareDirectories([local], [remote], criteria)
    expect(result.localMap.get('a')?.status).toBe(status)
    expect(result.remoteMap.get('a')?.status).toBe(status)
    expect(result.localMap.get('a')?.counterpartSize).toBe(remote.size)
    expect(result.remoteMap.get('a')?.counterpartSize).toBe(local.size)
    expect(result.stats.totalDiffs).toBe(status === 'identical' ? 0 : 1)
  })
})

describe('compareDirectories: whole folders', () => {
  it('names differing only in case are two one-sided entries', () => {
    const result = compareDirectories([file('Readme', 5, 0)], [file('README', 5, 0)], 'size_and_time')
    expect(result.localMap.get('Readme')).toEqual({ status: 'local_only' })
    expect(result.remoteMap.get('README')).toEqual({ status: 'remote_only' })
    expect(result.stats).toEqual({ identical: 0, localOnly: 1, remoteOnly: 1, sizeDifferent: 0, localNewer: 0, remoteNewer: 0, totalDiffs: 2 })
  })

  it('two empty folders are in sync; "." and ".." never count', () => {
    expect(compareDirectories([], [], 'size_and_time').stats.totalDiffs).toBe(0)
    const result = compareDirectories([dir('.'), dir('..')], [dir('..')], 'size_and_time')
    expect(result.localMap.size + result.remoteMap.size).toBe(0)
    expect(result.stats.identical).toBe(0)
  })

  it('counts each status once and hidden entries too', () => {
    const local = [file('same', 1, 0), file('.env', 2, 0), file('new', 3, 100), file('only-here', 1, 0), dir('d')]
    const remote = [file('same', 1, 1), file('.env', 3, 0), file('new', 3, 0), file('only-there', 1, 0), file('d', 1, 0)]
    const { stats } = compareDirectories(local, remote, 'size_and_time')
    expect(stats).toEqual({ identical: 1, localOnly: 1, remoteOnly: 1, sizeDifferent: 2, localNewer: 1, remoteNewer: 0, totalDiffs: 5 })
  })
})

describe('sync selections', () => {
  const local = [dir('folder-only-here'), file('newer.txt', 5, 500), file('same', 1, 0), file('a', 0, 0), file('old', 2, 0)]
  const remote = [file('newer.txt', 5, 100), file('same', 1, 0), dir('a'), file('old', 2, 900), file('theirs', 1, 0)]
  const result = compareDirectories(local, remote, 'size_and_time')

  it('Sync to Remote takes the local-only folder, the newer file and the folder facing a file, in listing order', () => {
    expect(entriesToUpload(local, result).map((e) => e.name)).toEqual(['folder-only-here', 'newer.txt', 'a'])
  })
  it('Sync to Local takes the remote-only, the remote-newer and the folder facing a file', () => {
    expect(entriesToDownload(remote, result).map((e) => e.name)).toEqual(['a', 'old', 'theirs'])
  })
})

describe('row styles and badges', () => {
  const stats = compareDirectories([file('x', 1, 0)], [], 'size_only').stats
  const inSync = compareDirectories([file('x', 1, 0)], [file('x', 1, 0)], 'size_only').stats

  it.each<[CompareStatus, 'local' | 'remote', string | null, string | null]>([
    ['local_only', 'local', '#10b981', '+ Local Only'],
    ['local_only', 'remote', null, null],
    ['remote_only', 'remote', '#3b82f6', '+ Remote Only'],
    ['remote_only', 'local', null, null],
    ['local_newer', 'local', '#f59e0b', '▲ Newer'],
    ['local_newer', 'remote', '#64748b', '▼ Older'],
    ['remote_newer', 'local', '#64748b', '▼ Older'],
    ['remote_newer', 'remote', '#f59e0b', '▲ Newer'],
    ['size_different', 'local', '#ef4444', '≠ Size Diff'],
    ['size_different', 'remote', '#ef4444', '≠ Size Diff'],
  ])('%s in the %s pane', (status, side, border, badge) => {
    expect(compareRowStyle(side, { status }, stats)?.borderLeftColor ?? null).toBe(border)
    expect(compareBadge(side, { status, counterpartSize: 2048 }, 1024)?.text ?? null).toBe(badge)
  })

  it('identical rows fade only while something differs, and carry no badge', () => {
    expect(compareRowStyle('local', { status: 'identical' }, stats)).toEqual({ opacity: 0.6 })
    expect(compareRowStyle('local', { status: 'identical' }, inSync)).toBeNull()
    expect(compareBadge('remote', { status: 'identical' }, 1)).toBeNull()
  })

  it('the size badge names the row\'s own size first', () => {
    expect(compareBadge('local', { status: 'size_different', counterpartSize: 2048 }, 1024)?.title).toBe('File size differs: Local is 1 KB, Remote is 2 KB')
    expect(compareBadge('remote', { status: 'size_different', counterpartSize: 1024 }, 2048)?.title).toBe('File size differs: Remote is 2 KB, Local is 1 KB')
  })
})
