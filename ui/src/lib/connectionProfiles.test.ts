import { describe, expect, it } from 'vitest'
import type { SavedConnectionProfile } from '../stores/keychain'
import {
  connectLogType,
  folderList,
  folderMemberCount,
  friendlyError,
  keyFileName,
  logTime,
  profileSections,
  protocolTag,
  switchProtocol,
  vaultBadge,
  type EditorProtocol,
} from './connectionProfiles'

const profile = (id: string, extra: Partial<SavedConnectionProfile> = {}): SavedConnectionProfile => ({
  id,
  name: id,
  protocol: 'sftp',
  host: 'example.org',
  port: 22,
  username: 'root',
  auth_type: 'Password',
  has_saved_secret: false,
  created_at: 1,
  ...extra,
})

describe('switchProtocol', () => {
  it.each<[string, EditorProtocol, number, number, string]>([
    ['SFTP → FTP', 'ftp', 22, 21, 'Password'],
    ['FTP → FTPS keeps 21', 'ftps', 21, 21, 'Password'],
    ['FTPS → SFTP', 'sftp', 21, 22, 'KeyFile'],
    ['990 → SFTP', 'sftp', 990, 22, 'KeyFile'],
    ['990 → FTP', 'ftp', 990, 21, 'Password'],
    ['990 → FTPS stays', 'ftps', 990, 990, 'Password'],
    ['22 → FTPS', 'ftps', 22, 21, 'Password'],
    ['2222 → FTP', 'ftp', 2222, 2222, 'Password'],
    ['2222 → FTPS', 'ftps', 2222, 2222, 'Password'],
    ['2222 → SFTP', 'sftp', 2222, 2222, 'KeyFile'],
  ])('%s', (_name, to, port, expectedPort, expectedAuth) => {
    expect(switchProtocol(to, port, 'KeyFile')).toEqual({ port: expectedPort, authType: expectedAuth })
  })
})

describe('friendlyError', () => {
  const refused = 'Connection actively refused on h:2222. Verify the host address, port, and that the service is running.'
  const timedOut = 'Connection timed out after 10s. Verify that host h is reachable and not blocked by a firewall.'
  const auth = "Authentication failed: Invalid credentials for user 'bob'."
  it.each<[string, string]>([
    ['Failed to connect: ConnectionRefused', refused],
    ['os error 10061', refused],
    ['the target machine actively refused it', refused],
    ['Connection timed out', timedOut],
    ['Authentication failed: invalid password', auth],
    ['Authentication failed: private key rejected by server', auth],
    ['530 Login incorrect.', auth],
    ['ssh: authentication failed', auth],
    ['Authentication failed: no method', 'Authentication failed: no method'],
    ['actively refused after the request timed out', refused],
    ['Connection refused (os error 111)', 'Connection refused (os error 111)'],
    ['Connection refused: timed out', timedOut],
    ['Session ended', 'Session ended'],
  ])('%s', (message, shown) => {
    expect(friendlyError(message, 'h', 2222, 'bob')).toBe(shown)
  })
})

describe('connectLogType', () => {
  it.each<[string, string]>([
    ['Authentication failed: private key rejected by server', 'error'],
    ['Connection REFUSED', 'error'],
    ['An ERROR occurred during success', 'error'],
    ['Host key verified', 'success'],
    ['Session established', 'success'],
    ['FTP ready', 'success'],
    ['Authentication successful', 'success'],
    ['Resolving host...', 'info'],
  ])('%s → %s', (payload, type) => {
    expect(connectLogType(payload)).toBe(type)
  })

  it('times are two-digit hours, minutes and seconds', () => {
    expect(logTime(new Date(2026, 0, 1, 7, 5, 9))).toBe('07:05:09')
    expect(logTime(new Date(2026, 0, 1, 23, 59, 0))).toBe('23:59:00')
  })
})

describe('vaultBadge', () => {
  it.each<[boolean, boolean, boolean, string | null]>([
    [false, true, true, null],
    [true, true, true, 'vault'],
    [true, false, true, 'needs-vault'],
    [true, true, false, 'needs-vault'],
    [true, false, false, 'needs-vault'],
  ])('has_saved_secret %s, vault configured %s, entry %s → %s', (saved, configured, entry, badge) => {
    expect(vaultBadge(profile('p', { has_saved_secret: saved }), configured, entry)).toBe(badge)
  })

  it.each<[string, string, string]>([
    ['ftp', 'FTP', 'amber'],
    ['ftps', 'FTPS', 'green'],
    ['sftp', 'SFTP', 'accent'],
    ['', 'SFTP', 'accent'],
  ])('protocol tag of "%s"', (protocol, label, tone) => {
    expect(protocolTag(protocol)).toEqual({ label, tone })
  })

  it('key file names come after the last slash of either kind', () => {
    expect(keyFileName('/home/u/.ssh/id_ed25519')).toBe('id_ed25519')
    expect(keyFileName('C:\\Users\\me\\key.ppk')).toBe('key.ppk')
    expect(keyFileName('plain')).toBe('plain')
  })
})

describe('sections and folders', () => {
  const list = [
    profile('web', { group: 'Work', host: 'web.example.org' }),
    profile('db', { group: ' Work ', username: 'postgres' }),
    profile('cam', { group: 'Home', name: 'Camera' }),
    profile('loose'),
    profile('blank', { group: '  ' }),
    profile('zed', { group: 'Ärger' }),
  ]
  const shape = (search: string, filter: string) =>
    profileSections(list, search, filter).map((s) => [s.name, s.profiles.map((p) => p.id)])

  it('folders are trimmed, distinct and in locale order; the exact count differs for padded names', () => {
    expect(folderList(list)).toEqual(['Ärger', 'Home', 'Work'])
    expect(folderMemberCount(list, 'Work')).toBe(1)
  })

  it.each<[string, string, string, Array<[string, string[]]>]>([
    ['everything', '', 'all', [['Ärger', ['zed']], ['Home', ['cam']], ['Work', ['web', 'db']], ['Default / Ungrouped', ['loose', 'blank']]]],
    ['a host, any case', 'WEB.EX', 'all', [['Work', ['web']]]],
    ['a user name', 'postgres', 'all', [['Work', ['db']]]],
    ['a folder name matches all of its profiles', 'wor', 'all', [['Work', ['web', 'db']]]],
    ['one folder', '', 'Home', [['Home', ['cam']]]],
    ['the ungrouped filter', '', '__ungrouped__', [['Default / Ungrouped', ['loose', 'blank']]]],
    ['a folder filter with matches elsewhere only', 'camera', 'Work', []],
    ['blanks around the search', '  camera ', 'all', [['Home', ['cam']]]],
  ])('%s', (_name, search, filter, expected) => {
    expect(shape(search, filter)).toEqual(expected)
  })
})
