// A private sshd for end-to-end tests: runs as root on 127.0.0.1 on a free port, with a fresh
// ed25519 host key, password login for the test account that scripts/test-env makes, and SFTP.
// Everything lives in a temporary folder that stop() removes; stop() ends only the processes this
// server started (the daemon and its session children), by process id.
import { spawn, execFileSync } from 'node:child_process'
import { accessSync, chmodSync, constants, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createServer, connect } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const SSHD = '/usr/sbin/sshd'
const STATE_DIR = '/var/lib/velmoxia-test'

// Why this machine cannot run the server, or null.
export function sshdUnavailableReason() {
  if (process.geteuid?.() !== 0) return 'needs root: the test sshd runs as root so that PTY sessions work'
  const can = (path, mode) => {
    try {
      accessSync(path, mode)
      return true
    } catch {
      return false
    }
  }
  if (!can(SSHD, constants.X_OK)) return 'needs /usr/sbin/sshd (package openssh-server)'
  if (!can('/usr/bin/ssh-keygen', constants.X_OK)) return 'needs ssh-keygen (package openssh-client)'
  try {
    statSync('/run/sshd')
  } catch {
    return 'needs /run/sshd: run scripts/test-env first'
  }
  if (!can(join(STATE_DIR, 'password'), constants.R_OK)) return 'needs the test account: run scripts/test-env first'
  return null
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1')
    socket.once('connect', () => {
      socket.destroy()
      resolve(true)
    })
    socket.once('error', () => resolve(false))
  })
}

// Every process below `root`, from /proc.
export function descendants(root) {
  const table = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    let stat
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8')
    } catch {
      continue
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    table.push([Number(name), Number(fields[1])])
  }
  const found = [root]
  for (let i = 0; i < found.length; i++) for (const [pid, parent] of table) if (parent === found[i]) found.push(pid)
  return found.slice(1)
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
const firstLine = (path) => readFileSync(path, 'utf8').split('\n')[0].trim()

export async function startSshd() {
  const user = firstLine(join(STATE_DIR, 'user')) || 'velmoxia-test'
  const password = firstLine(join(STATE_DIR, 'password'))
  const dir = mkdtempSync(join(tmpdir(), 'velmoxia-e2e-sshd-'))
  chmodSync(dir, 0o755)
  const hostKey = join(dir, 'ssh_host_ed25519_key')
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'test host key', '-f', hostKey])
  writeFileSync(join(dir, 'authorized_keys'), '')
  chmodSync(join(dir, 'authorized_keys'), 0o644)
  const fingerprint = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', `${hostKey}.pub`], { encoding: 'utf8' }).split(/\s+/)[1]
  const logPath = join(dir, 'sshd.log')

  let lastError = ''
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort()
    const config = join(dir, 'sshd_config')
    writeFileSync(
      config,
      [
        `Port ${port}`,
        'ListenAddress 127.0.0.1',
        `HostKey ${hostKey}`,
        `PidFile ${join(dir, 'sshd.pid')}`,
        `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`,
        'StrictModes no',
        'UsePAM no',
        'PasswordAuthentication yes',
        'KbdInteractiveAuthentication no',
        'PubkeyAuthentication yes',
        'PermitRootLogin no',
        `AllowUsers ${user}`,
        'PrintMotd no',
        'MaxStartups 64',
        'LogLevel VERBOSE',
        'Subsystem sftp /usr/lib/openssh/sftp-server',
        '',
      ].join('\n'),
    )
    writeFileSync(logPath, '')
    const child = spawn(SSHD, ['-D', '-e', '-f', config], { stdio: ['ignore', 'pipe', 'pipe'] })
    let log = ''
    child.stdout.on('data', (chunk) => (log += chunk))
    child.stderr.on('data', (chunk) => (log += chunk))
    let exited = false
    child.once('exit', () => (exited = true))
    const deadline = Date.now() + 5000
    while (Date.now() < deadline && !exited) {
      if (log.includes('Server listening') && (await accepts(port))) {
        return {
          host: '127.0.0.1',
          port,
          user,
          password,
          fingerprint,
          dir,
          pid: child.pid,
          log: () => log,
          async stop() {
            for (const pid of descendants(child.pid)) {
              try {
                process.kill(pid, 'SIGKILL')
              } catch {
                // Already gone.
              }
            }
            if (!exited) {
              child.kill('SIGKILL')
              await new Promise((resolve) => (exited ? resolve() : child.once('exit', resolve)))
            }
            rmSync(dir, { recursive: true, force: true })
          },
        }
      }
      await sleep(20)
    }
    if (!exited) child.kill('SIGKILL')
    lastError = `sshd did not come up:\n${log}`
  }
  rmSync(dir, { recursive: true, force: true })
  throw new Error(lastError)
}
