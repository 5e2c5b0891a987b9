// The transfer drawer row of the page benchmark (bench/page/run): 1,000 and then 100,000 queued rows in the file
// view's transfer queue (VELMOXIA_BENCH_QUEUE_ROWS), then the drawer's list scrolled frame by frame
// and by jumps. Prints how long the rows took to enter the queue, the longest frame and the number of
// frames over 50 ms while scrolling, and the web process's memory before and after (WebKit gives a
// page no heap figure of its own, so the web process's proportional set size stands in for it: an
// upper bound). The queue is paused and the rows name files nobody sends, so nothing is transferred.
import { test } from 'node:test'
import { appendFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { ARTIFACTS, eventually, startApp, stopApp } from '../../e2e/tests/support.mjs'
import { startSshd, sshdUnavailableReason } from '../../e2e/tests/sshd.mjs'
import { connectToSshd } from '../../e2e/tests/connect.mjs'
import { page, processMemory, processTable, runsProgram } from '../../e2e/tests/terminal_page.mjs'

const ROWS = Number(process.env.VELMOXIA_BENCH_QUEUE_ROWS || 100000)
const BASELINE_ROWS = 1000

function report(line) {
  console.log(line)
  mkdirSync(ARTIFACTS, { recursive: true })
  appendFileSync(join(ARTIFACTS, 'page-bench.txt'), `${line}\n`)
}

// The web processes of this build's program (its children named WebKitWebProcess).
function webProcesses() {
  const table = processTable()
  const ours = new Set(table.filter((p) => runsProgram(p.pid)).map((p) => p.pid))
  return table.filter((p) => ours.has(p.ppid) && p.comm.startsWith('WebKitWebProces')).map((p) => p.pid)
}

// Proportional set size of the web processes, in MB.
const webProcessMb = () => processMemory(webProcesses()) / (1024 * 1024)

test('transfer drawer with a long queue', { timeout: 1200000 }, async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  let driver
  try {
    driver = await startApp()
    const sessionId = await connectToSshd(driver, sshd)
    // (Elements are reached from scripts: selenium-webdriver resolves only from e2e/.)
    const count = (selector) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', selector)
    await driver.executeScript('document.querySelector(\'[data-view="sftp"]\').click()')
    await eventually('the drawer shows', async () => (await count('[data-queue-table]')) === 1, 20000)
    // Settled page before the rows come.
    await new Promise((resolve) => setTimeout(resolve, 2000))
    const before = webProcessMb()

    await driver.manage().setTimeouts({ script: 600000 })

    // A smaller queue first: what scrolling costs on this machine whatever the length.
    for (const rows of [BASELINE_ROWS, ROWS]) {
      const added = await page(
        driver,
        `const s = window.__e2e.store('sftp')
         // The rows of a pass before go without a word to the native side (none of them runs).
         s.activeTransfers = []
         s.transferMap.clear()
         s.pauseQueue()
         const started = performance.now()
         const now = Date.now()
         for (let i = 0; i < arguments[1]; i++) {
           const folder = 'd' + (i % 50)
           s.scheduleNewTransfersFlush({
             transfer_id: 'bench-' + arguments[1] + '-' + i, file_name: 'f' + i + '.bin', direction: 'upload',
             bytes_transferred: 0, total_bytes: 4096, speed_bytes_per_sec: 0, is_complete: false,
             local_path: '/home/bench/out/' + folder + '/f' + i + '.bin', remote_path: '/srv/in/' + folder + '/f' + i + '.bin',
             session_id: arguments[0], server_url: 'sftp://bench@127.0.0.1', priority: 'Normal', started_at: now, status: 'queued',
           })
         }
         s.flushNewTransfersNow()
         return { ms: performance.now() - started, rows: s.activeTransfers.length }`,
        sessionId,
        rows,
      )
      // The drawer has drawn its first rows.
      await eventually('the rows are drawn', async () => (await count('[data-queue-table] tbody tr')) > 5, 60000)

      // Scrolling: 200 frames of 6 rows each, then 100 jumps to places spread over the list; the
      // time between two animation frames is what the user sees. Then the drawer's own work for one
      // scroll step, drawn at once (Vue's update of the component, without layout and paint).
      const scrolled = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]
         const box = document.querySelector('[data-queue-table]')
         const gaps = []
         let frame = 0
         let last = performance.now()
         const steps = 300
         // The drawer's component instance, found from the app's root (a production build keeps no
         // instance on the elements).
         const drawer = () => {
           const seen = []
           const walk = (vnode) => {
             if (!vnode || typeof vnode !== 'object') return null
             if (vnode.component) {
               if (vnode.component.type.__name === 'SftpTransferQueue') return vnode.component
               return walk(vnode.component.subTree)
             }
             if (Array.isArray(vnode.children)) {
               for (const child of vnode.children) {
                 const found = walk(child)
                 if (found) return found
               }
             }
             if (vnode.suspense) return walk(vnode.suspense.activeBranch)
             return null
           }
           return walk(document.querySelector('#app')._vnode)
         }
         const renders = () => {
           const instance = drawer()
           if (!instance) return NaN
           const times = []
           for (let i = 0; i < 50; i++) {
             const started = performance.now()
             instance.setupState.scrollTop = ((i * 7919) % 100) / 100 * (box.scrollHeight - box.clientHeight)
             instance.update()
             times.push(performance.now() - started)
           }
           return times.sort((a, b) => a - b)[25]
         }
         const step = (t) => {
           gaps.push(t - last)
           last = t
           if (frame < 200) box.scrollTop += 150
           else box.scrollTop = ((frame * 7919) % 100) / 100 * (box.scrollHeight - box.clientHeight)
           frame++
           if (frame <= steps) requestAnimationFrame(step)
           else {
             let render = 'not measured: the drawer component was not found'
             try {
               const ms = renders()
               if (Number.isFinite(ms)) render = ms.toFixed(2) + ' ms'
             } catch (error) {
               render = 'not measured: ' + String(error && error.message || error)
             }
             done({ gaps: gaps.slice(1), drawn: box.querySelectorAll('tbody tr').length, render })
           }
         }
         requestAnimationFrame((t) => { last = t; requestAnimationFrame(step) })`,
      )
      const after = webProcessMb()
      const gaps = scrolled.gaps
      const sorted = [...gaps].sort((a, b) => a - b)
      const longest = sorted[sorted.length - 1]
      const over = gaps.filter((g) => g > 50).length
      const p95 = sorted[Math.floor(sorted.length * 0.95)]
      const median = sorted[sorted.length >> 1]
      report(`drawer   ${added.rows} queued rows entered in ${added.ms.toFixed(0)} ms; scrolling ${gaps.length} frames: median ${median.toFixed(1)} ms, 95th percentile ${p95.toFixed(1)} ms, longest ${longest.toFixed(1)} ms, ${over} over 50 ms (goal: none); one scroll step's update ${scrolled.render}; ${scrolled.drawn} table rows in the document`)
      report(`drawer   web process ${before.toFixed(0)} MB before any rows, ${after.toFixed(0)} MB after scrolling ${added.rows} (+${(after - before).toFixed(0)} MB; goal: page heap under 200 MB)`)
    }
    await page(driver, "const s = window.__e2e.store('sftp'); s.activeTransfers = []; s.transferMap.clear()")
  } finally {
    await stopApp(driver)
    await sshd.stop()
  }
})
