import { describe, expect, it } from 'vitest'
import {
  fileTypeLabel,
  formatFileDate,
  formatFileSize,
  formatOwnerGroup,
  formatPermissionOctal,
  formatPermissionString,
  isArchiveName,
  splitFilterMatch,
} from './fileDisplay'

const file = (name: string) => ({ name, is_dir: false, is_symlink: false })

describe('formatFileSize', () => {
  it.each<[number | null | undefined, string]>([
    [0, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [1, '1 B'],
    [1000, '1000 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [2048, '2 KB'],
    [1_048_576, '1 MB'],
    [1_572_864, '1.5 MB'],
    [1024 ** 3 * 3.25, '3.3 GB'],
    [1024 ** 4, '1 TB'],
    [1024 ** 5 * 2, '2048 TB'],
  ])('%s bytes read %s', (size, text) => expect(formatFileSize(size)).toBe(text))
})

describe('formatFileDate', () => {
  it('0 and a missing time read "-"', () => {
    expect(formatFileDate(0)).toBe('-')
    expect(formatFileDate(undefined)).toBe('-')
  })
  it('a time shows the short month, the day and two-digit hour and minute', () => {
    const text = formatFileDate(Date.UTC(2024, 2, 5, 7, 4) / 1000)
    const expected = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(
      new Date(Date.UTC(2024, 2, 5, 7, 4)),
    )
    expect(text).toBe(expected)
    expect(text).toMatch(/\d\d.\d\d/)
  })
})

describe('fileTypeLabel', () => {
  it.each<[ReturnType<typeof file> | { name: string; is_dir: boolean; is_symlink: boolean }, string]>([
    [{ name: 'src', is_dir: true, is_symlink: false }, 'Folder'],
    [{ name: 'x.txt', is_dir: false, is_symlink: true }, 'Symlink'],
    [file('Dockerfile'), 'Dockerfile'],
    [file('Makefile'), 'Makefile'],
    [file('LICENCE'), 'License'],
    [file('README'), 'Readme'],
    [file('readme.rst'), 'Readme'],
    [file('backup.TAR.GZ'), 'TAR.GZ Archive'],
    [file('a.tar.bz2'), 'TAR.BZ2 Archive'],
    [file('archive.tgz'), 'TGZ File'],
    [file('notes'), 'File'],
    [file('.env'), 'ENV File'],
    [file('.bashrc'), 'BASHRC File'],
    [file('photo.JPEG'), 'JPEG Image'],
    [file('main.cpp'), 'C++ Source'],
    [file('x.weird'), 'WEIRD File'],
    [file('.config.json'), 'JSON'],
  ])('%o is %s', (entry, label) => expect(fileTypeLabel(entry)).toBe(label))
})

describe('formatOwnerGroup', () => {
  it.each<[string | null, string | null, string]>([
    ['root', 'root', 'root / root'],
    ['1000', null, '1000'],
    [null, 'staff', 'staff'],
    [null, null, '-'],
  ])('%s and %s read %s', (owner, group, text) => expect(formatOwnerGroup({ owner, group })).toBe(text))
})

describe('formatPermissionString and formatPermissionOctal', () => {
  it.each<[number, boolean, boolean, string, string]>([
    [0o4755, false, false, '-rwsr-xr-x', '0755'],
    [0o1777, true, false, 'drwxrwxrwt', '0777'],
    [0o2644, false, false, '-rw-r-Sr--', '0644'],
    [0o1776, true, false, 'drwxrwxrwT', '0776'],
    [0o100644, false, false, '-rw-r--r--', '0644'],
    [0o40755, true, false, 'drwxr-xr-x', '0755'],
    [0o120777, false, true, 'lrwxrwxrwx', '0777'],
    [0o4644, false, false, '-rwSr--r--', '0644'],
    [0o2755, true, false, 'drwxr-sr-x', '0755'],
    [0, true, false, 'drwxr-xr-x', '0755'],
    [0, false, true, 'lrwxrwxrwx', '0644'],
    [0, false, false, '-rw-r--r--', '0644'],
  ])('mode %o (folder %s, link %s) reads %s and %s', (mode, isDir, isLink, text, octal) => {
    expect(formatPermissionString(mode, isDir, isLink)).toBe(text)
    expect(formatPermissionOctal(mode, isDir)).toBe(octal)
  })
})

describe('splitFilterMatch', () => {
  it.each<[string, string, ReturnType<typeof splitFilterMatch>]>([
    ['ReadMe.md', '  read ', { before: '', match: 'Read', after: 'Me.md' }],
    ['notes.TXT', 'txt', { before: 'notes.', match: 'TXT', after: '' }],
    ['a-b-a', 'A', { before: '', match: 'a', after: '-b-a' }],
    ['x', '', null],
    ['x', '   ', null],
    ['report', 'zz', null],
    ['İstanbul.txt', 'stan', { before: 'İ', match: 'stan', after: 'bul.txt' }],
  ])('%s with %j', (name, filter, expected) => expect(splitFilterMatch(name, filter)).toEqual(expected))
})

describe('isArchiveName', () => {
  it.each<[string, boolean]>([
    ['a.zip', true],
    ['a.TAR.GZ', true],
    ['a.tbz2', true],
    ['a.7z', true],
    ['a.txz', true],
    ['zip', false],
    ['a.rar', false],
    ['a.zip.txt', false],
  ])('%s: %s', (name, expected) => expect(isArchiveName(name)).toBe(expected))
})
