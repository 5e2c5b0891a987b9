// Saved profiles and the vault in the real window: WebCrypto on the app's origin, a vault set up
// through the master-password dialog, an SSH profile saved with its password in the vault, a restart,
// unlocking, and a connect from the connection manager to a real sshd that opens a terminal. The
// password is then looked for in every file under the program's data folder.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { eventually, saveScreenshot, startApp, stopApp } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'

const DATA_DIR = join(process.env.XDG_DATA_HOME ?? join(process.env.HOME, '.local/share'), 'com.velmoxia.desktop')
const MASTER = `master-${process.pid}-e2e`

const has = (driver, selector) => driver.executeScript(`return !!document.querySelector(arguments[0])`, selector)
const shown = (driver, selector, what, timeout = 15000) => eventually(what, () => has(driver, selector), timeout)

async function clickCss(driver, selector) {
  const element = await driver.wait(until.elementLocated(By.css(selector)), 15000)
  await driver.wait(until.elementIsEnabled(element), 15000)
  await element.click()
}

async function typeInto(driver, selector, text) {
  const field = await driver.wait(until.elementLocated(By.css(selector)), 15000)
  await field.clear()
  await field.sendKeys(text)
}

// The lines in the terminal view of a session, through the operations its component exposes.
function terminalLines(driver, sessionId) {
  return driver.executeScript(
    `const stack = [document.querySelector('#app')._vnode]
     while (stack.length) {
       const node = stack.pop()
       if (!node) continue
       const c = node.component
       if (c) {
         if (c.exposed && c.exposed.readBuffer && c.props.sessionId === arguments[0]) return c.exposed.readBuffer()
         stack.push(c.subTree)
       }
       if (Array.isArray(node.children)) stack.push(...node.children)
     }
     return null`,
    sessionId,
  )
}

async function openConnectionManager(driver) {
  const button = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Open Connection Manager']")), 15000)
  await button.click()
  await shown(driver, '[data-dialog="connections"]', 'the connection manager opens')
}

// Every file below `dir` that holds `needle`, as paths relative to `dir`.
function filesHolding(dir, needle) {
  const found = []
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name)
      const info = statSync(path, { throwIfNoEntry: false })
      if (!info) continue
      if (info.isDirectory()) walk(path)
      else if (info.isFile() && readFileSync(path).includes(needle)) found.push(path.slice(dir.length + 1))
    }
  }
  walk(dir)
  return found
}

test('a profile whose password lives in the vault connects after a restart', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  // This run trusts the test server's host key: later tests get the known hosts as they were.
  const knownHosts = join(DATA_DIR, 'known_hosts.json')
  const knownBefore = existsSync(knownHosts) ? readFileSync(knownHosts) : null
  const sshd = await startSshd()
  let driver
  try {
    driver = await startApp()
    const origin = await driver.executeScript('return { protocol: location.protocol, secure: window.isSecureContext, subtle: typeof crypto.subtle?.deriveKey }')
    assert.deepEqual(origin, { protocol: 'app:', secure: true, subtle: 'function' })

    // Set up the vault from the manager's vault button.
    await openConnectionManager(driver)
    await clickCss(driver, '[data-action="vault"][data-vault-state="none"]')
    await shown(driver, '[data-dialog="master-password"][data-mode="setup"]', 'the set-up dialog opens')
    await typeInto(driver, '[data-dialog="master-password"] [data-field="password"]', MASTER)
    await typeInto(driver, '[data-dialog="master-password"] [data-field="confirm"]', MASTER)
    await clickCss(driver, '[data-dialog="master-password"] [data-action="submit"]')
    await shown(driver, '[data-action="vault"][data-vault-state="unlocked"]', 'the vault is set up and unlocked')

    // A new SSH profile with its password saved in the vault.
    await clickCss(driver, '[data-action="new-profile"]')
    await typeInto(driver, '[data-field="name"]', 'E2E box')
    await typeInto(driver, '[data-field="host"]', sshd.host)
    await typeInto(driver, '[data-field="port"]', String(sshd.port))
    await typeInto(driver, '[data-field="username"]', sshd.user)
    await typeInto(driver, '[data-field="password"]', sshd.password)
    assert.equal(await driver.findElement(By.css('[data-field="save-to-vault"]')).isSelected(), true)
    await saveScreenshot(driver, 'profiles-editor.png')
    await clickCss(driver, '[data-action="save-only"]')
    await shown(driver, '[data-badge="vault"]', 'the saved profile shows its vault badge')
    await saveScreenshot(driver, 'profiles-saved.png')
    await stopApp(driver)
    driver = null

    // A new run: the vault is locked and the profile is still there.
    driver = await startApp()
    await openConnectionManager(driver)
    await shown(driver, '[data-action="vault"][data-vault-state="locked"]', 'the vault starts locked')
    await shown(driver, '[data-badge="vault"]', 'the profile is listed with its vault badge')
    await clickCss(driver, '[data-profile-id] [data-action="connect"]')

    await shown(driver, '[data-dialog="master-password"][data-mode="unlock"]', 'the unlock dialog opens')
    await typeInto(driver, '[data-dialog="master-password"] [data-field="password"]', 'not the master password')
    await clickCss(driver, '[data-dialog="master-password"] [data-action="submit"]')
    await eventually('a wrong master password is refused', async () =>
      (await driver.findElement(By.css('[data-dialog="master-password"] [data-error]')).getText()) === 'Incorrect master password',
    )
    await typeInto(driver, '[data-dialog="master-password"] [data-field="password"]', MASTER)
    await clickCss(driver, '[data-dialog="master-password"] [data-action="submit"]')

    // The real sshd's host key is new to this program.
    await shown(driver, '[data-dialog="host-key"]', 'the host-key prompt appears', 20000)
    assert.equal(await driver.findElement(By.css('[data-host-key-fingerprint]')).getText(), sshd.fingerprint)
    await clickCss(driver, '[data-host-key-action="accept"]')

    // The manager closes and the session's terminal opens.
    await eventually('the manager closes', async () => !(await has(driver, '[data-dialog="connections"]')), 20000)
    const sessionId = await eventually('the session replaces its placeholder tab', () =>
      driver.executeScript(
        `const ids = [...document.querySelectorAll('[data-session-id]')].map((tab) => tab.getAttribute('data-session-id'))
         return ids.length === 1 && !ids[0].startsWith('temp-') ? ids[0] : null`,
      ),
    )
    await shown(driver, `[data-terminal-for="${sessionId}"] .xterm`, 'the terminal opens')
    await eventually('the terminal shows the remote shell', async () => (await terminalLines(driver, sessionId))?.some((line) => line.trim().length > 0), 20000)
    await saveScreenshot(driver, 'profiles-connected.png')
    await stopApp(driver)
    driver = null

    // The password is nowhere in the program's data but inside the encrypted vault, whose text
    // does not hold it either; nor is the master password.
    assert.ok(statSync(join(DATA_DIR, 'vault.json')).isFile(), 'the vault file exists')
    const vault = JSON.parse(readFileSync(join(DATA_DIR, 'vault.json'), 'utf8'))
    assert.equal(Object.keys(vault.entries).length, 1)
    assert.deepEqual(filesHolding(DATA_DIR, sshd.password), [])
    assert.deepEqual(filesHolding(DATA_DIR, MASTER), [])
    const profiles = JSON.parse(readFileSync(join(DATA_DIR, 'saved_connections.json'), 'utf8'))
    assert.equal(profiles.length, 1)
    assert.equal(profiles[0].has_saved_secret, true)
  } finally {
    if (driver) await saveScreenshot(driver, 'profiles-end.png').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    // Later tests start without saved profiles or a vault, and with the known hosts of before.
    rmSync(join(DATA_DIR, 'vault.json'), { force: true })
    rmSync(join(DATA_DIR, 'saved_connections.json'), { force: true })
    if (knownBefore) writeFileSync(knownHosts, knownBefore)
    else rmSync(knownHosts, { force: true })
  }
})
