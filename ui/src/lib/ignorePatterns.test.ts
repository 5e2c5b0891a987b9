import { describe, expect, it } from 'vitest'
import { defaultTransferIgnorePatterns, matchIgnorePattern } from './ignorePatterns'

describe('matchIgnorePattern', () => {
  const defaults = defaultTransferIgnorePatterns

  it.each<[string, readonly string[], string, string | undefined, string | null]>([
    ['a suffix pattern, any case', defaults, 'server.LOG', undefined, '*.log'],
    ['an exact name', defaults, '.git', undefined, '.git'],
    ['the name is trimmed', defaults, '  Thumbs.db ', undefined, 'Thumbs.db'],
    ['nothing matches', defaults, 'main.rs', undefined, null],
    ['a segment of the relative path', defaults, 'b.js', 'a/node_modules/b.js', 'node_modules'],
    ['backslashes separate segments too', defaults, 'b.js', 'a\\node_modules\\b.js', 'node_modules'],
    ['an absolute path takes no part', defaults, 'b.js', '/home/u/a/node_modules/b.js', null],
    ['a drive-letter path takes no part', defaults, 'b.js', 'C:\\a\\node_modules\\b.js', null],
    ['the path is matched by a suffix pattern', ['*.min.js'], 'x', 'dist/app.MIN.js', '*.min.js'],
    ['the path is matched by a prefix pattern', ['vendor*'], 'x.js', 'vendor/lib/x.js', 'vendor*'],
    ['"*" matches everything', ['*'], 'anything', undefined, '*'],
    ['leading slashes are dropped', ['/build'], 'build', undefined, '/build'],
    ['only slashes is skipped', ['//', '*.tmp'], 'a.tmp', undefined, '*.tmp'],
    ['a prefix pattern, name in any case', ['tmp*'], 'TMP.txt', undefined, 'tmp*'],
    ['a prefix pattern', ['tmp*'], 'tmpdir', undefined, 'tmp*'],
    ['a star at both ends: the last star is plain', ['*cache*'], 'my.cache', undefined, null],
    ['a star at both ends matches a name ending in the rest', ['*cache*'], 'x.cache*', undefined, '*cache*'],
    ['a star inside is plain', ['a*b'], 'axxb', undefined, null],
    ['the first matching pattern wins, in its stored spelling', ['*.LOG', 'server.log'], 'server.log', undefined, '*.LOG'],
    ['an empty list', [], '.git', undefined, null],
  ])('%s', (_name, patterns, name, path, expected) => {
    expect(matchIgnorePattern(patterns, name, path)).toBe(expected)
  })
})
