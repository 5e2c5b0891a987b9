import { describe, expect, it } from 'vitest'
import {
  clipboardSourceDir,
  deletionTitle,
  extractTarget,
  isSameOrBelow,
  joinPath,
  proposedArchiveName,
  renameSelection,
  siblingPath,
  stripArchiveSuffix,
  symlinkPath,
  withArchiveSuffix,
} from './fileOpPaths'

describe('sibling path of a rename', () => {
  it.each([
    ['/a/b.txt', 'c.txt', '/a/c.txt'],
    ['/b.txt', 'c.txt', '/c.txt'],
    ['C:\\b.txt', 'c.txt', 'C:\\c.txt'],
    ['C:\\data\\b.txt', 'c.txt', 'C:\\data\\c.txt'],
    ['b.txt', 'c.txt', 'c.txt'],
    ['/srv/with  two spaces /it\'s "q"', '-leading', '/srv/with  two spaces /-leading'],
    ['\\\\share\\x', 'y', '\\\\share\\y'],
  ])('%s renamed to %s asks for %s', (oldPath, name, expected) => {
    expect(siblingPath(oldPath, name)).toBe(expected)
  })
})

describe('extract target', () => {
  it.each<[string, string, boolean, string]>([
    ['C:\\data', 'out', false, 'C:\\data\\out'],
    ['/data', 'out', false, '/data/out'],
    ['/', 'out', false, '/out'],
    ['C:\\', 'out', false, 'C:\\out'],
    ['/srv', 'out', true, '/srv/out'],
    ['/', 'out', true, '/out'],
    ['C:\\mixed/path', 'out', false, 'C:\\mixed/path\\out'],
  ])('%s + %s (remote %s) gives %s', (base, folder, remote, expected) => {
    expect(extractTarget(base, folder, remote)).toBe(expected)
  })
})

describe('small path rules', () => {
  it.each([
    ['/srv', 'a', '/srv/a'],
    ['/', 'a', '/a'],
    ['/srv/', 'a', '/srv/a'],
  ])('join %s and %s', (folder, name, expected) => expect(joinPath(folder, name)).toBe(expected))

  it.each([
    ['/home/u/a.txt', '/cwd', '/home/u'],
    ['/a.txt', '/cwd', '/'],
    ['C:\\Users\\me\\a.txt', '/cwd', 'C:/Users/me'],
    ['a.txt', '/cwd', '/cwd'],
  ])('clipboard source folder of %s', (path, fallback, expected) => expect(clipboardSourceDir(path, fallback)).toBe(expected))

  it.each([
    ['/home/u/site', '/home/u/site', true],
    ['/home/u/site/x/y.txt', '/home/u/site', true],
    ['/home/u/site-notes.txt', '/home/u/site', false],
    ['C:\\u\\site\\a', 'C:/u/site/', true],
  ])('%s lies at or below %s: %s', (path, root, expected) => expect(isSameOrBelow(path, root)).toBe(expected))

  it.each([
    ['/srv/', 'cur', '/srv/cur'],
    ['C:\\links\\', 'cur', 'C:/links/cur'],
    ['', 'cur', '/cur'],
  ])('link path in %s named %s', (base, name, expected) => expect(symlinkPath(base, name)).toBe(expected))

  it.each([
    [['a.txt'], 'a.txt'],
    [['a.txt', 'b.txt', 'c.txt'], '3 items (a.txt, ...)'],
    [['', 'b'], '2 items (item, ...)'],
  ])('deletion title of %j', (names, expected) => expect(deletionTitle(names)).toBe(expected))
})

describe('archive names', () => {
  it.each([
    ['Backup.TAR.GZ', 'Backup'],
    ['site.zip', 'site'],
    ['a.tgz', 'a'],
    ['a.tar.bz2', 'a'],
    ['a.7z', 'a'],
    ['notes.txt', 'notes.txt'],
    ['x.gz', 'x.gz'],
  ])('%s without its suffix is %s', (name, expected) => expect(stripArchiveSuffix(name)).toBe(expected))

  it('swaps suffixes: site.tar.gz → site.zip → site.tar.gz; data.7z → data.zip', () => {
    expect(withArchiveSuffix('site.tar.gz', '.zip')).toBe('site.zip')
    expect(withArchiveSuffix('site.zip', '.tar.gz')).toBe('site.tar.gz')
    expect(withArchiveSuffix(' data.7z ', '.zip')).toBe('data.zip')
  })

  it('proposes <name>.tar.gz for one entry and a dated name for several', () => {
    expect(proposedArchiveName(['site'])).toBe('site.tar.gz')
    expect(proposedArchiveName(['a', 'b'], new Date('2026-03-04T23:30:00Z'))).toBe('archive-2026-03-04.tar.gz')
  })
})

describe('rename selection', () => {
  it.each<[string, boolean, string]>([
    ['archive.tar.gz', false, 'archive.tar'],
    ['v1.2', true, 'v1.2'],
    ['.env', false, '.env'],
    ['.config.json', false, '.config'],
    ['Makefile', false, 'Makefile'],
  ])('%s (folder %s) selects %s', (name, isDir, selected) => {
    const [start, end] = renameSelection(name, isDir)
    expect(name.slice(start, end)).toBe(selected)
  })
})
