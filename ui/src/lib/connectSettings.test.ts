import { describe, expect, it } from 'vitest'
import { withoutSecrets, type ConnectSettings } from './connectSettings'

const target = { host: 'srv', port: 2222, username: 'deploy', cols: 100, rows: 30, term: 'xterm' }

describe('withoutSecrets', () => {
  it.each<[string, ConnectSettings, unknown]>([
    ['a password login keeps an empty password', { ...target, auth: { type: 'Password', value: 'hunter2' } }, { ...target, auth: { type: 'Password', value: '' } }],
    [
      'a key file keeps only its path',
      { ...target, auth: { type: 'KeyFile', value: { path: '/home/u/.ssh/id_ed25519', passphrase: 'open sesame' } } },
      { ...target, auth: { type: 'KeyFile', value: { path: '/home/u/.ssh/id_ed25519' } } },
    ],
    ['an agent login is kept as it is', { ...target, auth: { type: 'Agent', value: null } }, { ...target, auth: { type: 'Agent', value: null } }],
    ['FTP loses its password', { host: 'f', port: 21, username: 'web', password: 'pw', secure: true }, { host: 'f', port: 21, username: 'web', secure: true }],
    ['FTP without a password', { host: 'f', port: 21, username: 'web', secure: false }, { host: 'f', port: 21, username: 'web', secure: false }],
  ])('%s', (_name, settings, stored) => {
    const before = JSON.stringify(settings)
    expect(JSON.parse(JSON.stringify(withoutSecrets(settings)))).toEqual(stored)
    // The settings kept in memory for a reconnect keep their secrets.
    expect(JSON.stringify(settings)).toBe(before)
  })
})
