// The page rows of the benchmark, against the test sshd in one run, through the real program under
// the end-to-end harness (bench/page/run):
//   listing   "sftp_list_remote" of a folder of 20,000 entries, from the page's invoke to the parsed
//             answer in the page, beside `sftp -b` listing the same folder (ls -l), net of its set-up
//   terminal  base64 of 30 MB of random bytes printed in the program's terminal, from the keystroke to
//             xterm.js having taken in the end, beside `ssh -tt` printing the same to /dev/null, net
//             of its set-up
// Each figure is the median of --repeat runs (VELMOXIA_BENCH_REPEAT, 5 for the listing and 3 for the
// terminal by default). The rows are printed and written to page-bench.txt among the artifacts.
import { test } from 'node:test'
import { spawn, execFileSync } from 'node:child_process'
import { appendFileSync, chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ARTIFACTS, median, startApp, stopApp, withBridge } from '../../e2e/tests/support.mjs'
import { startSshd, sshdUnavailableReason } from '../../e2e/tests/sshd.mjs'
import { connectTerminal, floodThroughTerminal, randomFile } from '../../e2e/tests/terminal_page.mjs'

const ENTRIES = Number(process.env.VELMOXIA_BENCH_ENTRIES || 20000)
const FLOOD_MB = Number(process.env.VELMOXIA_BENCH_FLOOD_MB || 30)
const REPEAT = Number(process.env.VELMOXIA_BENCH_REPEAT || 0)

// Milliseconds `command args` takes, its standard output going to /dev/null.
function timed(command, args) {
  return new Promise((resolve, reject) => {
    const sink = openSync('/dev/null', 'w')
    const started = process.hrtime.bigint()
    const child = spawn(command, args, { stdio: ['ignore', sink, 'pipe'] })
    let errors = ''
    child.stderr.on('data', (chunk) => (errors += chunk))
    child.once('error', reject)
    child.once('exit', (code) => {
      closeSync(sink)
      const ms = Number(process.hrtime.bigint() - started) / 1e6
      if (code === 0) resolve(ms)
      else reject(new Error(`${command} exited with ${code}: ${errors}`))
    })
  })
}

function report(line) {
  console.log(line)
  mkdirSync(ARTIFACTS, { recursive: true })
  appendFileSync(join(ARTIFACTS, 'page-bench.txt'), `${line}\n`)
}

test('page rows', { timeout: 900000 }, async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  const dir = mkdtempSync(join(tmpdir(), 'velmoxia-bench-page-'))
  chmodSync(dir, 0o755)
  let driver
  try {
    // OpenSSH's clients log in with a key of their own.
    const key = join(dir, 'client_key')
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key])
    execFileSync('sh', ['-c', `cat "${key}.pub" >> "${join(sshd.dir, 'authorized_keys')}"`])
    const common = ['-i', key, '-p', String(sshd.port), '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
      '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR']
    const target = `${sshd.user}@${sshd.host}`

    const folder = join(dir, 'listing')
    mkdirSync(folder)
    chmodSync(folder, 0o755)
    for (let i = 0; i < ENTRIES; i++) writeFileSync(join(folder, `entry-${String(i).padStart(5, '0')}.txt`), '')
    const file = randomFile(dir, FLOOD_MB)

    driver = await startApp()
    const id = await connectTerminal(driver, sshd)

    // --- listing ---------------------------------------------------------------------------------
    const runs = REPEAT || 5
    const listed = await withBridge(
      driver,
      `async (bridge, sessionId, path, runs) => {
         await bridge.invoke('sftp_list_remote', { sessionId, path }) // opens the SFTP channel
         const times = []
         let count = 0
         for (let i = 0; i < runs; i++) {
           const started = performance.now()
           const entries = await bridge.invoke('sftp_list_remote', { sessionId, path })
           times.push(performance.now() - started)
           count = entries[1].length // [the folder listed, its entries]
         }
         return { times, count }
       }`,
      id,
      folder,
      runs,
    )
    if (!listed.ok) throw new Error(`listing failed: ${listed.error}`)
    const batch = (name, text) => {
      const path = join(dir, name)
      writeFileSync(path, text)
      return path
    }
    const lsBatch = batch('ls.batch', `ls -l ${folder}\n`)
    const emptyBatch = batch('empty.batch', 'pwd\n')
    const sftpArgs = (batchFile) => ['-q', '-b', batchFile, ...common.map((a) => (a === '-p' ? '-P' : a)), target]
    const lsTimes = []
    const setupTimes = []
    for (let i = 0; i < runs; i++) {
      setupTimes.push(await timed('sftp', sftpArgs(emptyBatch)))
      lsTimes.push(await timed('sftp', sftpArgs(lsBatch)))
    }
    const ours = median(listed.value.times)
    const theirs = Math.max(median(lsTimes) - Math.min(...setupTimes), 0.001)
    report(`listing  ${listed.value.count} entries  ours ${ours.toFixed(1)} ms  sftp -b ${theirs.toFixed(1)} ms (net of ${Math.min(...setupTimes).toFixed(0)} ms set-up)  time ratio ${(ours / theirs).toFixed(2)}x  (goal <= 0.6x)`)

    // --- terminal --------------------------------------------------------------------------------
    const floods = REPEAT || 3
    const ourTimes = []
    for (let i = 0; i < floods; i++) {
      const run = await floodThroughTerminal(driver, id, file.path, `flood-end-${i + 1}`)
      ourTimes.push(run.ms)
      await driver.executeScript(`${'window.__e2e'}.terminal(arguments[0]).clear()`, id)
    }
    const sshTimes = []
    const sshSetup = []
    for (let i = 0; i < floods; i++) {
      sshSetup.push(await timed('ssh', ['-tt', ...common, target, 'true']))
      sshTimes.push(await timed('ssh', ['-tt', ...common, target, `base64 ${file.path}`]))
    }
    const oursMs = median(ourTimes)
    const sshMs = Math.max(median(sshTimes) - Math.min(...sshSetup), 0.001)
    const mb = file.outputBytes / 1e6
    const ourRate = mb / (oursMs / 1000)
    const sshRate = mb / (sshMs / 1000)
    report(`terminal ${mb.toFixed(1)} MB  ours ${ourRate.toFixed(1)} MB/s (${(oursMs / 1000).toFixed(2)} s)  ssh -tt ${sshRate.toFixed(1)} MB/s (${(sshMs / 1000).toFixed(2)} s net of ${Math.min(...sshSetup).toFixed(0)} ms set-up)  ratio ${(ourRate / sshRate).toFixed(2)}x  (goal >= 0.5x)`)
  } finally {
    await stopApp(driver)
    await sshd.stop()
    rmSync(dir, { recursive: true, force: true })
  }
})
