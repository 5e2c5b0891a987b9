// A flood of output through the terminal against the real sshd: `base64` of 30 MB of random bytes
// reaches xterm.js whole (the lines before the end marker are the last lines base64 printed), the
// program's memory (the proportional set size of all its processes, from /proc) stays within
// FLOOD_MEMORY_BOUND of its idle size while the output flows, and the window answers a command
// meanwhile.
import { test } from 'node:test'
import { chmodSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { eventually, invoke, median, sleep, startApp, stopApp } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'
import { connectTerminal, floodThroughTerminal, lines, page, programMemory, randomFile } from './terminal_page.mjs'

const FLOOD_MB = 30
const FLOOD_MEMORY_BOUND = 150 * 1024 * 1024 // bytes above the idle size the flood may cost
const SAMPLE_MS = 100
const MiB = 1024 * 1024

// The idle size: once the shell shows its prompt and nothing flows, the median of samples over a
// few seconds (the first page load leaves garbage that a collection may take back meanwhile).
async function idleMemory() {
  await sleep(2000)
  const samples = []
  for (let i = 0; i < 9; i++) {
    samples.push(programMemory())
    await sleep(300)
  }
  return median(samples)
}

test('a flood of terminal output arrives whole within a memory bound, and the window answers meanwhile', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  const dir = mkdtempSync(join(tmpdir(), 'velmoxia-e2e-flood-'))
  chmodSync(dir, 0o755)
  let driver
  let sampler
  try {
    const file = randomFile(dir, FLOOD_MB)
    driver = await startApp()
    const id = await connectTerminal(driver, sshd)
    const idle = await idleMemory()
    assert.ok(idle > 0, 'no processes of the program found in /proc')

    let peak = idle
    sampler = setInterval(() => (peak = Math.max(peak, programMemory())), SAMPLE_MS)
    let answered = null
    const marker = 'flood-end-1'
    const run = await floodThroughTerminal(driver, id, file.path, marker, async () => {
      // Once output flows, a command goes through the bridge and its answer comes back before the
      // end of the output has reached the terminal.
      await eventually('the output flows', () => page(driver, 'return window.__e2eFlood.received > 1000000'), 30000, 20)
      const sessions = await invoke(driver, 'ssh_list_sessions')
      answered = { sessions, ended: await page(driver, 'return !!window.__e2eFlood.seen') }
    })
    clearInterval(sampler)
    sampler = undefined
    peak = Math.max(peak, programMemory())

    const growth = peak - idle
    t.diagnostic(
      `idle ${(idle / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB (+${(growth / MiB).toFixed(0)} MiB), ` +
        `${(file.outputBytes / 1e6).toFixed(1)} MB in ${(run.ms / 1000).toFixed(2)} s`,
    )

    // Everything arrived: the page was handed all of it, and the lines the terminal shows before the
    // marker are the last lines base64 printed, in order.
    // (The echoed command line and the marker come on top.)
    assert.ok(run.received >= file.outputBytes, `the page received ${run.received} units of ${file.outputBytes}`)
    const shown = await lines(driver, id)
    const end = shown.lastIndexOf(marker)
    assert.ok(end > 0, `no "${marker}" line in the terminal`)
    const checked = 200
    assert.deepEqual(shown.slice(end - checked, end), file.tail.slice(-checked))

    assert.ok(answered, 'no command was sent while the output flowed')
    assert.equal(answered.sessions.ok, true, `ssh_list_sessions failed: ${answered.sessions.error}`)
    assert.ok(JSON.stringify(answered.sessions.value).includes(id), `the session ${id} is not in the list`)
    assert.equal(answered.ended, false, 'the answer came only after the output had ended')

    assert.ok(
      growth <= FLOOD_MEMORY_BOUND,
      `the program grew by ${(growth / MiB).toFixed(0)} MiB (idle ${(idle / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB)`,
    )
  } finally {
    if (sampler) clearInterval(sampler)
    await stopApp(driver)
    await sshd.stop()
    rmSync(dir, { recursive: true, force: true })
  }
})
