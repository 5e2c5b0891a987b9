import { describe, expect, it } from 'vitest'
import { breadcrumbSegments, cacheKeyPath, isPlainName, localParentPath, remoteParentPath, separatorBefore } from './browserPaths'

describe('cacheKeyPath', () => {
  it.each<[string | null | undefined, string]>([
    ['/data/', '/data'],
    ['\\data', '/data'],
    ['/data', '/data'],
    ['', '/'],
    [null, '/'],
    ['/', '/'],
    ['///', '/'],
    ['.', '.'],
    ['~', '~'],
    ['C:\\Users\\me\\', 'C:/Users/me'],
  ])('%j has the key %j', (path, key) => expect(cacheKeyPath(path)).toBe(key))
})

describe('parent folders', () => {
  it.each<[string, string | null]>([
    ['/home/user/docs', '/home/user'],
    ['/home', '/'],
    ['/', null],
    ['', null],
    ['/home/user/', '/home'],
    ['C:', null],
    ['C:/', null],
    ['C:/x', 'C:/'],
    ['C:\\Users\\me', 'C:/Users'],
    ['//server/share', null],
    ['//server', null],
    ['//server/share/dir', '//server/share'],
    ['//server/share/dir/sub', '//server/share/dir'],
    ['relative', null],
  ])('local %j has the parent %j', (path, parent) => expect(localParentPath(path)).toBe(parent))

  it.each<[string, string | null]>([
    ['/var/log', '/var'],
    ['/var', '/'],
    ['/', null],
    ['', null],
    ['.', '/'],
    ['docs', '/'],
    ['docs/a', 'docs'],
    ['/srv/a b/"q"', '/srv/a b'],
  ])('remote %j has the parent %j', (path, parent) => expect(remoteParentPath(path)).toBe(parent))
})

describe('isPlainName', () => {
  it.each<[string, boolean]>([
    ['notes.txt', true],
    ['with space', true],
    ['-leading dash', true],
    ["it's \"$HOME\"", true],
    ['line\nbreak', true],
    ['…ünïcödé', true],
    ['', false],
    ['.', false],
    ['..', false],
    ['a/b', false],
    ['../etc', false],
    ['nul\0byte', false],
  ])('%j: %s', (name, plain) => expect(isPlainName(name)).toBe(plain))
})

describe('breadcrumbSegments', () => {
  const shape = (path: string, pane: 'local' | 'remote' = 'local') =>
    breadcrumbSegments(path, pane).map((s) => [s.label, s.path, s.isLast, s.icon ?? null])

  it.each<[string, 'local' | 'remote', (string | boolean | null)[][]]>([
    ['/home/user/docs', 'local', [['/', '/', false, null], ['home', '/home', false, null], ['user', '/home/user', false, null], ['docs', '/home/user/docs', true, null]]],
    ['/', 'local', [['/', '/', true, null]]],
    ['', 'remote', [['/', '/', true, null]]],
    ['C:\\Users\\me', 'local', [['C:', 'C:/', false, null], ['Users', 'C:/Users', false, null], ['me', 'C:/Users/me', true, null]]],
    ['C:', 'local', [['C:/', 'C:/', true, null]]],
    ['c:/', 'local', [['C:/', 'C:/', true, null]]],
    ['//wsl.localhost/Ubuntu/home', 'local', [['Ubuntu', '//wsl.localhost/Ubuntu', false, 'ubuntu'], ['home', '//wsl.localhost/Ubuntu/home', true, null]]],
    ['//wsl.localhost', 'local', [['WSL', '//wsl.localhost', true, 'wsl']]],
    ['//wsl.localhost/Debian', 'local', [['Debian', '//wsl.localhost/Debian', true, 'debian']]],
    ['//fileserver/public/x', 'local', [['//fileserver/public', '//fileserver/public', false, 'server'], ['x', '//fileserver/public/x', true, null]]],
    ['//fileserver', 'local', [['//fileserver', '//fileserver', true, 'server']]],
    ['//srv//a/', 'remote', [['/', '/', false, null], ['srv', '/srv', false, null], ['a', '/srv/a', true, null]]],
    ['docs/a', 'remote', [['docs', 'docs', false, null], ['a', 'docs/a', true, null]]],
    ['.', 'remote', [['.', '.', true, null]]],
    ['/srv/it\'s "$x"', 'remote', [['/', '/', false, null], ['srv', '/srv', false, null], ['it\'s "$x"', '/srv/it\'s "$x"', true, null]]],
  ])('%j in the %s pane', (path, pane, expected) => expect(shape(path, pane)).toEqual(expected))

  it('draws no separator after the root, and one before every later segment', () => {
    const segments = breadcrumbSegments('/home/user/docs', 'local')
    const drawn = segments.map((s, i) => (separatorBefore(segments, i) ? ' / ' : '') + s.label).join('')
    expect(drawn).toBe('/home / user / docs')
    const drive = breadcrumbSegments('C:/Users', 'local')
    expect(drive.map((s, i) => (separatorBefore(drive, i) ? ' / ' : '') + s.label).join('')).toBe('C: / Users')
  })
})
