// External editing against a real sshd: the built-in editor hands a remote file to a stub editor
// (a script that records its arguments and, like a user, appends a line and saves a moment later);
// the save is uploaded, the server's file holds the new line and the live-sync bar shows "Synced".
import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { eventually, saveScreenshot, sleep, startApp, stopApp } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'
import { connectToSshd } from './connect.mjs'

const PAGE_HELPERS = `
  window.__e2e = window.__e2e || {
    pinia: () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia,
    store: (id) => window.__e2e.pinia()._s.get(id),
    names: (side) => [...document.querySelectorAll('[data-pane="' + side + '"] [data-row="entry"] [data-cell="name"]')].map((e) => e.getAttribute('title')),
  };`

const page = (driver, body, ...args) => driver.executeScript(`${PAGE_HELPERS}\n${body}`, ...args)

function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5]
}

test('a remote file edited in an external editor is uploaded on save', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  const home = homeOf(sshd.user)
  const remote = join(home, 'e2e-external.txt')
  writeFileSync(remote, 'on the server\n')
  chownSync(remote, Number(execFileSync('id', ['-u', sshd.user], { encoding: 'utf8' })), Number(execFileSync('id', ['-g', sshd.user], { encoding: 'utf8' })))

  const stubDir = mkdtempSync(join(tmpdir(), 'velmoxia-e2e-editor-'))
  const argvLog = join(stubDir, 'argv')
  const stub = join(stubDir, 'stub-editor')
  writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > '${argvLog}'\n(sleep 3; printf 'added by the stub editor\\n' >> "$1") &\n`)
  chmodSync(stub, 0o755)

  let driver
  try {
    driver = await startApp()
    await connectToSshd(driver, sshd)
    await page(driver, "const s = window.__e2e.store('settings'); s.preferredExternalEditor = 'custom'; s.customExternalEditorCommand = arguments[0]", stub)
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the right pane lists the file', async () => (await page(driver, 'return window.__e2e.names(arguments[0])', 'right')).includes('e2e-external.txt'), 20000)

    // Open it in the built-in editor, then hand it to the external one.
    const row = async () => {
      for (const r of await driver.findElements(By.css('[data-pane="right"] [data-row="entry"]'))) {
        if ((await r.findElement(By.css('[data-cell="name"]')).getAttribute('title')) === 'e2e-external.txt') return r
      }
      return null
    }
    await eventually('the editor opens', async () => {
      if ((await driver.findElements(By.css('[data-dialog="editor"] .cm-content'))).length > 0) return true
      await driver.actions().doubleClick(await row()).perform()
      await sleep(1000)
      return (await driver.findElements(By.css('[data-dialog="editor"] .cm-content'))).length > 0
    }, 20000, 0)
    await driver.findElement(By.css('[data-dialog="editor"] [data-action="open-elsewhere"]')).click()
    await eventually('the editor closes and the chip shows', async () => (await driver.findElements(By.css('[data-dialog="editor"]'))).length === 0 && (await driver.findElements(By.css('[data-edit-chip]'))).length === 1, 20000)

    // The stub was started with the staging copy as its only argument.
    await eventually('the stub editor ran', () => existsSync(argvLog), 15000)
    const [count, staged] = readFileSync(argvLog, 'utf8').trim().split('\n')
    assert.equal(count, '1')
    assert.match(staged, /\/e2e-external\.txt$/)
    assert.notEqual(staged, remote)

    await eventually('the save reaches the server', () => readFileSync(remote, 'utf8') === 'on the server\nadded by the stub editor\n', 30000, 250)
    await eventually('the chip says Synced', async () => (await driver.findElements(By.css('[data-edit-chip] [data-badge="synced"]'))).length === 1, 15000)
    await saveScreenshot(driver, 'external-edit-synced.png')

    // Stopping detaches it: the chip goes and the staging copy is removed. (The upload's notice sits
    // over the bar for a few seconds, so the button is pressed from the page.)
    await page(driver, "document.querySelector('[data-edit-chip] [data-action=\"stop\"]').click()")
    await eventually('the bar goes', async () => (await driver.findElements(By.css('[data-external-edit-bar]'))).length === 0)
    await eventually('the staging copy is removed', () => !existsSync(staged))
  } finally {
    if (driver) await saveScreenshot(driver, 'external-edit-end.png').catch(() => {})
    if (driver) await driver.executeScript('localStorage.clear()').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    rmSync(remote, { force: true })
    rmSync(stubDir, { recursive: true, force: true })
  }
})
