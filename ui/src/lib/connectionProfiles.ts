// Pure rules of the connection manager: folders and sections of the profile list, badges, the
// protocol switch of the editor, friendly connection errors and the connection log's lines.
import type { SavedConnectionProfile } from '../stores/keychain'

export const ALL_FOLDERS = 'all'
export const UNGROUPED_FILTER = '__ungrouped__'
export const UNGROUPED_SECTION = 'Default / Ungrouped'

const compareNames = (a: string, b: string) => a.localeCompare(b)

// The distinct non-empty folder names, trimmed, in locale order.
export function folderList(profiles: SavedConnectionProfile[]): string[] {
  const names = new Set<string>()
  for (const profile of profiles) {
    const name = profile.group?.trim()
    if (name) names.add(name)
  }
  return [...names].sort(compareNames)
}

// The profiles whose group is exactly `name` (as the native rename compares it).
export const folderMemberCount = (profiles: SavedConnectionProfile[], name: string) =>
  profiles.filter((profile) => profile.group != null && profile.group === name).length

export interface ProfileSection {
  name: string
  ungrouped: boolean
  profiles: SavedConnectionProfile[]
}

export function matchesSearch(profile: SavedConnectionProfile, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (!needle) return true
  const fields = [profile.name, profile.host, profile.username]
  if (profile.group != null) fields.push(profile.group)
  return fields.some((field) => (field ?? '').toLowerCase().includes(needle))
}

export function profileSections(profiles: SavedConnectionProfile[], search: string, filter: string): ProfileSection[] {
  const named = new Map<string, SavedConnectionProfile[]>()
  const ungrouped: SavedConnectionProfile[] = []
  for (const profile of profiles) {
    if (!matchesSearch(profile, search)) continue
    const name = profile.group?.trim()
    if (!name) ungrouped.push(profile)
    else named.set(name, [...(named.get(name) ?? []), profile])
  }
  const sections: ProfileSection[] = [...named.keys()]
    .sort(compareNames)
    .filter((name) => filter === ALL_FOLDERS || filter === name)
    .map((name) => ({ name, ungrouped: false, profiles: named.get(name)! }))
  if (ungrouped.length > 0 && (filter === ALL_FOLDERS || filter === UNGROUPED_FILTER))
    sections.push({ name: UNGROUPED_SECTION, ungrouped: true, profiles: ungrouped })
  return sections
}

export type VaultBadge = 'vault' | 'needs-vault' | null

export function vaultBadge(profile: SavedConnectionProfile, vaultConfigured: boolean, inVault: boolean): VaultBadge {
  if (!profile.has_saved_secret) return null
  return vaultConfigured && inVault ? 'vault' : 'needs-vault'
}

export function protocolTag(protocol: string | null | undefined): { label: string; tone: 'amber' | 'green' | 'accent' } {
  const label = protocol ? protocol.toUpperCase() : 'SFTP'
  return { label, tone: protocol === 'ftp' ? 'amber' : protocol === 'ftps' ? 'green' : 'accent' }
}

// The last part of a key path, after "/" or "\".
export const keyFileName = (path: string) => path.split(/[/\\]/).pop() ?? path

export type EditorProtocol = 'sftp' | 'ftp' | 'ftps'

// The port and authentication after the editor's protocol switch: standard ports follow the
// protocol, any other port stays; FTP and FTPS always use a password.
export function switchProtocol(
  to: EditorProtocol,
  port: number,
  authType: string,
): { port: number; authType: string } {
  if (to === 'sftp') return { port: port === 21 || port === 990 ? 22 : port, authType }
  if (to === 'ftp') return { port: port === 22 || port === 990 ? 21 : port, authType: 'Password' }
  return { port: port === 22 ? 21 : port, authType: 'Password' }
}

// A connection error in words a user can act on; other texts pass unchanged.
export function friendlyError(message: string, host: string, port: number, username: string): string {
  const has = (...parts: string[]) => parts.some((part) => message.includes(part))
  if (has('10061', 'ConnectionRefused', 'actively refused'))
    return `Connection actively refused on ${host}:${port}. Verify the host address, port, and that the service is running.`
  if (has('timed out')) return `Connection timed out after 10s. Verify that host ${host} is reachable and not blocked by a firewall.`
  if (has('invalid password', 'rejected', '530', 'authentication failed'))
    return `Authentication failed: Invalid credentials for user '${username}'.`
  return message
}

export type LogLineType = 'info' | 'error' | 'success'

export interface LogLine {
  time: string
  message: string
  type: LogLineType
}

// The type of a line the native side reported.
export function connectLogType(payload: string): LogLineType {
  const text = payload.toLowerCase()
  if (['fail', 'error', 'reject', 'refus'].some((word) => text.includes(word))) return 'error'
  if (['success', 'verified', 'established', 'ready'].some((word) => text.includes(word))) return 'success'
  return 'info'
}

const two = (n: number) => String(n).padStart(2, '0')
export const logTime = (at: Date) => `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`

// The text of a failure: an Error's message, a native error text, or the fallback.
export function failureMessage(error: unknown, fallback = 'Unknown error'): string {
  if (error instanceof Error) return error.message || fallback
  if (typeof error === 'string') return error || fallback
  return fallback
}
