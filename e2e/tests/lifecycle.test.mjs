// How the program ends: the page's Close button, the command exit_app, the desktop's close control.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { SLACK, eventually, startApp, windowId, withBridge } from './support.mjs'

const run = promisify(execFile)

test('Close ends the program', async () => {
  const driver = await startApp()
  const id = await windowId()
  const { stdout } = await run('xdotool', ['getwindowpid', id], { timeout: 5000 })
  const pid = Number(stdout.trim())
  assert.ok(pid > 0)
  // The window may be gone before the click is answered.
  await driver.findElement({ css: '[data-window-control="close"]' }).click().catch(() => {})
  await eventually('the process ended', () => ended(pid), 10000)
  await Promise.race([driver.quit().catch(() => {}), new Promise((r) => setTimeout(r, 5000))])
})

const ended = (pid) => {
  try {
    process.kill(pid, 0)
    return false
  } catch {
    return true
  }
}

test('exit_app ends the program', async () => {
  const driver = await startApp()
  const { stdout } = await run('xdotool', ['getwindowpid', await windowId()], { timeout: 5000 })
  const pid = Number(stdout.trim())
  // Asked a moment after this script returns: the driver cannot hear from a program that has ended.
  const sent = await withBridge(driver, `async (bridge) => {
    setTimeout(() => bridge.invoke('exit_app').then((v) => console.log('exit_app answered', v)), 300)
    return 'scheduled'
  }`)
  assert.deepEqual(sent, { ok: true, value: 'scheduled' })
  await eventually('the process ended', () => ended(pid), 10000)
  await Promise.race([driver.quit().catch(() => {}), new Promise((r) => setTimeout(r, 5000))])
})

test('closing the window from the desktop ends the process with status 0', async () => {
  const { spawn } = await import('node:child_process')
  const { PROGRAM } = await import('./support.mjs')
  const child = spawn(PROGRAM, [], { stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
  try {
    const id = await windowId()
    // Let the page come up before closing, as a user would.
    await new Promise((r) => setTimeout(r, 1000))
    await run('wmctrl', ['-i', '-c', id], { timeout: 5000 })
    const status = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 10000 * SLACK))])
    assert.deepEqual(status, { code: 0, signal: null }, stderr)
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
  }
})
