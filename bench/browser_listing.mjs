// The file browser on a folder of 20,000 entries, in the real window against a real sshd, beside
// OpenSSH's `sftp -b` listing the same folder in the same run. Prints figures; asserts nothing about
// time. Run it through the end-to-end harness (it needs the test build and root):
//
//   VELMOXIA_E2E_TEST_TIMEOUT_MS=900000 VELMOXIA_BUILD_DIR=$PWD/build e2e/run ../bench/browser_listing.mjs
//
// (VELMOXIA_BENCH_ENTRIES sets the folder's size, VELMOXIA_BENCH_REPEAT the runs per figure.)
//
// Figures:
//   first rows   navigation to the folder until its first rows are drawn (the frame after they are in
//                the DOM), uncached and cached, and in which frame after the navigation they were
//                drawn (1: the very first one); uncached, also when the listing was first found in
//                the store (sampled once per frame);
//   sftp -b      `ls -1` of the folder by OpenSSH's sftp, net of its set-up (a run that only does `pwd`);
//   scrolling    the longest frame while the folder is scrolled from top to bottom one step per frame,
//                and how many rows were in the DOM at most.
import { test } from 'node:test'
import { execFileSync, spawnSync } from 'node:child_process'
import { chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, appendFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { eventually, median, startApp, stopApp, withBridge } from '../e2e/tests/support.mjs'
import { startSshd, sshdUnavailableReason } from '../e2e/tests/sshd.mjs'

// The WebDriver client is the end-to-end tests' package.
const { By } = await import(new URL('../e2e/node_modules/selenium-webdriver/index.js', import.meta.url))

const COUNT = Number(process.env.VELMOXIA_BENCH_ENTRIES ?? 20000)
const REPEAT = Number(process.env.VELMOXIA_BENCH_REPEAT ?? 3)

const store = (id) => `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('${id}')`

// In the page: navigate the right pane and resolve with the milliseconds until the frame after the
// folder's first rows are in the DOM, and the number of that frame counted from the navigation (the
// rows are looked for before each frame is drawn: 1 means the first frame drawn after the navigation
// showed them, however long a frame takes on this display).
const TIME_NAVIGATION = `
  const [sessionId, path, done] = arguments
  const sftp = ${store('sftp')}
  const start = performance.now()
  let frame = 0
  let stored = null
  sftp.fetchRemoteDir(sessionId, path)
  const poll = () => {
    frame++
    const files = sftp.remotePath === path ? sftp.remoteFiles : []
    if (stored === null && files.length > 0 && files[0].path.startsWith(path + '/')) stored = performance.now() - start
    const rows = document.querySelectorAll('[data-pane="right"] [data-row="entry"]')
    if (sftp.remotePath === path && rows.length > 0 && rows[0].getAttribute('data-path').startsWith(path + '/')) {
      requestAnimationFrame(() => done({ ms: performance.now() - start, frame, stored }))
    } else requestAnimationFrame(poll)
  }
  requestAnimationFrame(poll)`

// In the page: scroll the right pane's table to the bottom, two screens per frame (every frame draws
// rows it has not drawn before), at most 1,000 frames (enough to reach the bottom of 20,000 rows);
// the length of every frame and the most rows in the DOM.
const TIME_SCROLL = `
  const done = arguments[arguments.length - 1]
  const el = document.querySelector('[data-pane="right"] [data-file-rows]')
  let last = performance.now(), worst = 0, most = 0, frames = 0
  const lengths = []
  const step = () => {
    const now = performance.now()
    worst = Math.max(worst, now - last)
    if (frames > 0) lengths.push(now - last)
    last = now
    most = Math.max(most, document.querySelectorAll('[data-pane="right"] [data-row]').length)
    frames++
    if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1 || frames >= 1000) return done({ worst, most, frames, lengths, reached: el.scrollTop + el.clientHeight >= el.scrollHeight - 1 })
    el.scrollTop += el.clientHeight * 2
    requestAnimationFrame(step)
  }
  requestAnimationFrame(() => { last = performance.now(); requestAnimationFrame(step) })`

function timeSftp(sshd, key, commands) {
  const batch = join(sshd.dir, 'batch')
  writeFileSync(batch, commands.join('\n') + '\n')
  const start = process.hrtime.bigint()
  const run = spawnSync(
    'sftp',
    ['-q', '-b', batch, '-i', key, '-P', String(sshd.port), '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'BatchMode=yes', `${sshd.user}@${sshd.host}`],
    { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 },
  )
  const ms = Number(process.hrtime.bigint() - start) / 1e6
  if (run.status !== 0) throw new Error(`sftp failed: ${run.stderr}`)
  return { ms, lines: run.stdout.split('\n').filter((l) => l && !l.startsWith('sftp>')).length }
}

test(`the browser on a folder of ${COUNT} entries`, { timeout: 600000 }, async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) return t.skip(reason)
  const sshd = await startSshd()
  const home = execFileSync('getent', ['passwd', sshd.user], { encoding: 'utf8' }).split(':')[5]
  const uid = Number(execFileSync('id', ['-u', sshd.user], { encoding: 'utf8' }))
  const gid = Number(execFileSync('id', ['-g', sshd.user], { encoding: 'utf8' }))
  const dir = join(home, `bench-${COUNT}-${process.pid}`)
  mkdirSync(dir)
  chownSync(dir, uid, gid)
  for (let i = 0; i < COUNT; i++) writeFileSync(join(dir, `entry ${String(i).padStart(5, '0')}.txt`), '')
  const keyDir = mkdtempSync(join(tmpdir(), 'velmoxia-bench-key-'))
  const key = join(keyDir, 'id')
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key])
  appendFileSync(join(sshd.dir, 'authorized_keys'), readFileSync(`${key}.pub`))

  let driver
  const progress = (what) => console.error(`[bench] ${what}`)
  try {
    progress('sftp -b')
    const setUp = []
    const listing = []
    for (let i = 0; i < REPEAT; i++) {
      setUp.push(timeSftp(sshd, key, ['pwd']).ms)
      const run = timeSftp(sshd, key, [`ls -1 "${dir}"`])
      if (run.lines < COUNT) throw new Error(`sftp listed ${run.lines} of ${COUNT}`)
      listing.push(run.ms)
    }
    const sftpNet = median(listing) - median(setUp)

    progress('window')
    driver = await startApp()
    await driver.executeScript(
      `window.__benchConnected = null
       ${store('ssh')}.connect(arguments[0]).then((id) => (window.__benchConnected = id))`,
      { host: sshd.host, port: sshd.port, username: sshd.user, auth: { type: 'Password', value: sshd.password } },
    )
    const accept = await eventually('the host-key prompt', async () => (await driver.findElements(By.css('[data-host-key-action="accept"]')))[0] ?? null, 15000)
    await accept.click()
    const sessionId = await eventually('the connect answers', () => driver.executeScript('return window.__benchConnected'), 15000)
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the home is listed', () => driver.executeScript(`return ${store('sftp')}.remotePath === arguments[0]`, home), 20000)
    await driver.manage().setTimeouts({ script: 120000 })

    progress('navigation')
    const uncached = []
    const cached = []
    const uncachedFrames = []
    const stored = []
    const cachedFrames = []
    for (let i = 0; i < REPEAT; i++) {
      await driver.executeScript(`${store('sftp')}.invalidateRemoteCache(arguments[0])`, sessionId)
      await driver.executeAsyncScript(TIME_NAVIGATION, sessionId, home)
      const first = await driver.executeAsyncScript(TIME_NAVIGATION, sessionId, dir)
      uncached.push(first.ms)
      uncachedFrames.push(first.frame)
      stored.push(first.stored ?? NaN)
      await driver.executeAsyncScript(TIME_NAVIGATION, sessionId, home)
      const again = await driver.executeAsyncScript(TIME_NAVIGATION, sessionId, dir)
      cached.push(again.ms)
      cachedFrames.push(again.frame)
    }
    const f = (ms) => `${ms.toFixed(1)} ms`
    progress(`first rows: uncached ${uncached.map(f).join(', ')}; cached ${cached.map(f).join(', ')}`)
    // The command alone, from the page's call to its answer (native listing plus the transport).
    const command = await withBridge(
      driver,
      `async (bridge, sessionId, path) => {
         const start = performance.now()
         const [, entries] = await bridge.invoke('sftp_list_remote', { sessionId, path })
         return [performance.now() - start, entries.length]
       }`,
      sessionId,
      dir,
    )
    progress(`command round trip: ${command.ok ? `${f(command.value[0])} for ${command.value[1]} entries` : command.error}`)
    progress('scrolling')
    await driver.manage().setTimeouts({ script: 300000 })
    const scroll = await driver.executeAsyncScript(TIME_SCROLL)

    console.log(`\n# folder of ${COUNT} entries (median of ${REPEAT})`)
    const frames = (list) => `drawn in frame ${list.join(', ')} after the navigation`
    console.log(`#   browser, first rows, uncached: ${f(median(uncached))}  (${uncached.map(f).join(', ')}; ${frames(uncachedFrames)})`)
    console.log(`#     of which in the store:       ${f(median(stored))}  (the frame in which the listing was first found in the store)`)
    console.log(`#   browser, first rows, cached:   ${f(median(cached))}  (${cached.map(f).join(', ')}; ${frames(cachedFrames)})`)
    console.log(`#   sftp -b ls -1, net of set-up:  ${f(sftpNet)}  (runs ${listing.map(f).join(', ')}; set-up ${setUp.map(f).join(', ')})`)
    console.log(`#   ratio browser / sftp:          ${(median(uncached) / sftpNet).toFixed(2)}`)
    const sorted = [...scroll.lengths].sort((a, b) => a - b)
    const p95 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0
    const over = sorted.filter((ms) => ms > 50).length
    console.log(`#   scrolling top to bottom:       longest frame ${f(scroll.worst)} over ${scroll.frames} frames${scroll.reached ? '' : ' (bottom not reached)'}, at most ${scroll.most} rows in the DOM`)
    console.log(`#                                  median ${f(median(sorted))}, p95 ${f(p95)}, ${over} of ${sorted.length} frames over 50 ms`)
  } finally {
    await stopApp(driver)
    await sshd.stop()
    rmSync(dir, { recursive: true, force: true })
    rmSync(keyDir, { recursive: true, force: true })
  }
})
