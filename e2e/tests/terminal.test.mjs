// The terminal against a real sshd: connect through the session store, trust the unknown host key in
// the prompt, run a command and read its output from the terminal's buffer, and see the remote end of the session reported and the session closed.
import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { Key, By } from 'selenium-webdriver'
import { ARTIFACTS, eventually, saveScreenshot, startApp, stopApp } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'
import { lines, page } from './terminal_page.mjs'

const DISCONNECTED = '[Session disconnected by remote host]'

async function typeInto(driver, id, text) {
  const input = await driver.findElement(By.css(`[data-terminal-for="${id}"] textarea.xterm-helper-textarea`))
  await input.sendKeys(text, Key.ENTER)
}

test('the terminal of a real SSH session', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  let driver
  try {
    driver = await startApp()

    // Connect through the store; the answer waits for the host-key decision.
    await page(
      driver,
      `window.__e2eConnect = window.__e2e.ssh().connect(arguments[0]).then(
         (id) => ({ ok: true, id }), (error) => ({ ok: false, error: String(error && error.message || error) }))
       window.__e2eConnect.then((outcome) => (window.__e2eConnected = outcome))`,
      { host: sshd.host, port: sshd.port, username: sshd.user, auth: { type: 'Password', value: sshd.password } },
    )
    await eventually('the host-key prompt appears', () => driver.executeScript("return !!document.querySelector('[data-dialog=\"host-key\"]')"), 15000)
    assert.equal(await driver.findElement(By.id('host-key-title')).getText(), 'Unknown Host Key')
    assert.equal(await driver.findElement(By.css('[data-host-key-fingerprint]')).getText(), sshd.fingerprint)
    const accept = await driver.findElement(By.css('[data-host-key-action="accept"]'))
    assert.equal(await accept.getText(), 'Trust & Connect')
    await accept.click()

    const connected = await eventually('the connect answers', () => driver.executeScript('return window.__e2eConnected || null'), 15000)
    assert.equal(connected.ok, true, `connect failed: ${connected.error}`)
    const id = connected.id
    assert.equal(await driver.executeScript("return !!document.querySelector('[data-dialog=\"host-key\"]')"), false)

    // A command and its output, read from the terminal's buffer (the echoed command line holds
    // "echo velmoxia-e2e"; only the output line is the word alone).
    await eventually('the terminal shows the shell', async () => (await lines(driver, id))?.some((line) => line.trim().length > 0), 15000)
    await typeInto(driver, id, 'echo velmoxia-e2e')
    await eventually('the output of echo shows', async () => (await lines(driver, id))?.some((line) => line.trim() === 'velmoxia-e2e'), 15000)
    await saveScreenshot(driver, 'terminal.png')
    // And the whole screen around the window.
    execFileSync('import', ['-window', 'root', join(ARTIFACTS, 'terminal-screen.png')])

    // The server ends the shell: the red line, then the page closes the session. The store's
    // disconnect is held back until the line is read, since closing removes the terminal.
    await page(
      driver,
      `const ssh = window.__e2e.ssh()
       const close = ssh.disconnect
       ssh.disconnect = async (sessionId) => {
         const until = Date.now() + 3000
         let seen = window.__e2e.lines(sessionId) || []
         while (!seen.some((line) => line.includes(arguments[0])) && Date.now() < until) {
           await new Promise((resolve) => setTimeout(resolve, 20))
           seen = window.__e2e.lines(sessionId) || []
         }
         window.__e2eLastLines = seen
         return close(sessionId)
       }`,
      DISCONNECTED,
    )
    await typeInto(driver, id, 'exit')
    const last = await eventually('the session ends', () => driver.executeScript('return window.__e2eLastLines || null'), 15000)
    assert.ok(last.some((line) => line.trim() === DISCONNECTED), `no "${DISCONNECTED}" line in:\n${last.slice(-8).join('\n')}`)
    await eventually('the session is closed', async () =>
      driver.executeScript(
        `return !document.querySelector('[data-session-id="${id}"]') && !document.querySelector('[data-terminal-for="${id}"]')`,
      ),
    )
  } finally {
    if (driver) await saveScreenshot(driver, 'terminal-end.png').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
  }
})
