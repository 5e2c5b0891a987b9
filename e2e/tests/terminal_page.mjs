// Shared by the terminal and transfer tests and the page benchmark: page-side helpers, a connected
// terminal against the test sshd, a large random file on the server, the run of `base64` of it
// through the terminal (timed in the page from the keystroke to the moment xterm.js has taken in the
// end marker), and the processes of the program and their memory.
import { randomBytes } from 'node:crypto'
import { chmodSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { PROGRAM, eventually } from './support.mjs'

// Page-side helpers, defined once per page: the stores by id and the exposed operations of the
// terminal view of a session, found by walking the mounted component tree.
export const PAGE_HELPERS = `
  window.__e2e = window.__e2e || {
    app: () => document.querySelector('#app').__vue_app__,
    pinia: () => window.__e2e.app().config.globalProperties.$pinia,
    store: (id) => window.__e2e.pinia()._s.get(id),
    ssh: () => window.__e2e.store('ssh'),
    terminal(id) {
      const stack = [document.querySelector('#app')._vnode]
      while (stack.length) {
        const node = stack.pop()
        if (!node) continue
        const c = node.component
        if (c) {
          if (c.exposed && c.exposed.readBuffer && c.props.sessionId === id) return c.exposed
          stack.push(c.subTree)
        }
        if (Array.isArray(node.children)) stack.push(...node.children)
      }
      return null
    },
    lines(id) {
      const t = window.__e2e.terminal(id)
      return t ? t.readBuffer() : null
    },
  };`

export async function page(driver, body, ...args) {
  return driver.executeScript(`${PAGE_HELPERS}\n${body}`, ...args)
}

export const lines = (driver, id) => page(driver, 'return window.__e2e.lines(arguments[0])', id)

// Connects through the store, trusting the unknown host key in the prompt; answers the session id
// once the shell shows its prompt.
export async function connectTerminal(driver, sshd) {
  await page(
    driver,
    `window.__e2eConnect = window.__e2e.ssh().connect(arguments[0]).then(
       (id) => ({ ok: true, id }), (error) => ({ ok: false, error: String(error && error.message || error) }))
     window.__e2eConnect.then((outcome) => (window.__e2eConnected = outcome))`,
    { host: sshd.host, port: sshd.port, username: sshd.user, auth: { type: 'Password', value: sshd.password } },
  )
  await eventually('the host-key prompt appears', () => driver.executeScript("return !!document.querySelector('[data-dialog=\"host-key\"]')"), 15000)
  await driver.findElement(By.css('[data-host-key-action="accept"]')).click()
  const connected = await eventually('the connect answers', () => driver.executeScript('return window.__e2eConnected || null'), 15000)
  assert.equal(connected.ok, true, `connect failed: ${connected.error}`)
  const id = connected.id
  await eventually('the terminal shows the shell', async () => (await lines(driver, id))?.some((line) => line.trim().length > 0), 15000)
  return id
}

// `megabytes` of random bytes in a file the test account can read, and what `base64` prints for it.
export function randomFile(dir, megabytes) {
  const bytes = randomBytes(megabytes * 1_000_000)
  const path = join(dir, 'random.bin')
  writeFileSync(path, bytes)
  chmodSync(path, 0o644)
  const text = bytes.toString('base64')
  const width = 76
  const lineCount = Math.ceil(text.length / width)
  const tail = []
  for (let i = Math.max(0, lineCount - 4000); i < lineCount; i++) tail.push(text.slice(i * width, (i + 1) * width))
  // What reaches the terminal: every line ended by CR LF.
  return { path, tail, outputBytes: text.length + 2 * lineCount }
}

// Runs `base64 <path>; echo <marker>` in the shell and waits until xterm.js has taken in the marker
// line. Answers the milliseconds from the keystroke to then, and how many UTF-16 units of output
// the page received (counted by a second follower of the store, which acknowledges nothing).
export async function floodThroughTerminal(driver, id, path, marker, whileFlowing = async () => {}) {
  await page(
    driver,
    `const [id, marker] = arguments
     const ssh = window.__e2e.ssh()
     const run = (window.__e2eFlood = { received: 0, started: 0, finished: 0, ready: false })
     let tail = ''
     run.stop = ssh.followOutput(id, {
       write(text) {
         run.ready = true // the first write is the replayed history
         run.received += text.length
         if (!run.started || run.seen) return
         // Only the end of the text: slicing the joined whole would copy every chunk once more.
         tail = (tail + text.slice(-200)).slice(-200)
         if (!tail.includes('\\n' + marker + '\\r\\n')) return
         run.seen = true
         // The widget calls back once it has parsed everything written before.
         window.__e2e.terminal(id).write('', () => (run.finished = performance.now()))
       },
       exited() {},
     })`,
    id,
    marker,
  )
  await eventually('the counting follower has the history', () => page(driver, 'return window.__e2eFlood.ready'))
  await page(
    driver,
    `const [id, command] = arguments
     window.__e2eFlood.received = 0
     window.__e2eFlood.started = performance.now()
     void window.__e2e.ssh().writeStdin(id, command + '\\r')`,
    id,
    `base64 ${path}; echo ${marker.replace(/-(\d+)$/, '-$(($1+0))')}`,
  )
  await whileFlowing()
  const run = await eventually(
    'the end marker reaches the terminal',
    () => page(driver, 'const r = window.__e2eFlood; return r.finished ? { ms: r.finished - r.started, received: r.received } : null'),
    170000,
    100,
  )
  await page(driver, 'window.__e2eFlood.stop()')
  return run
}

// Every process: id, parent and name, from /proc.
export function processTable() {
  const table = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      table.push({ pid: Number(name), ppid: parent, comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) })
    } catch {
      // Gone meanwhile.
    }
  }
  return table
}

// Whether the process runs this build's program.
export function runsProgram(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`) === PROGRAM
  } catch {
    return false // gone, or not ours to read
  }
}

// The program and every process below it (the web engine's processes).
export function programProcesses() {
  const table = processTable()
  const root = table.find((p) => runsProgram(p.pid))
  if (!root) return []
  const found = [root.pid]
  for (let i = 0; i < found.length; i++) for (const { pid, ppid } of table) if (ppid === found[i]) found.push(pid)
  return found
}

// Proportional set size of the processes `pids`, in bytes.
export function processMemory(pids) {
  let total = 0
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024
    } catch {
      // Gone meanwhile.
    }
  }
  return total
}

// Proportional set size of the program and all its processes, in bytes.
export const programMemory = () => processMemory(programProcesses())
