// The copy of a session's connect settings that may be kept in session storage: everything needed to
// connect again, but no password and no key passphrase. SSH settings are told apart from FTP ones by
// their `auth` key.

export type SshAuthMethod =
  | { type: 'Password'; value: string }
  | { type: 'KeyFile'; value: { path: string; passphrase?: string | null } }
  | { type: 'Agent'; value?: null }

export interface SshConnectSettings {
  host: string
  port: number
  username: string
  auth: SshAuthMethod
  cols?: number
  rows?: number
  term?: string
}

export interface FtpConnectSettings {
  host: string
  port: number
  username: string
  password?: string | null
  secure: boolean
}

export type ConnectSettings = SshConnectSettings | FtpConnectSettings

export const isSshSettings = (settings: ConnectSettings): settings is SshConnectSettings => 'auth' in settings

export function withoutSecrets(settings: ConnectSettings): ConnectSettings {
  if (!isSshSettings(settings)) {
    const { password: _password, ...rest } = settings
    return rest
  }
  const auth = settings.auth
  if (auth?.type === 'Password') return { ...settings, auth: { type: 'Password', value: '' } }
  if (auth?.type === 'KeyFile') return { ...settings, auth: { type: 'KeyFile', value: { path: auth.value?.path } } }
  return { ...settings }
}
