// Folder transfers through the page's engine against a real sshd: a folder of 500 files in nested
// folders is uploaded (the drawer counts the queue down, every file arrives byte-identical), the
// same folder is downloaded back, and uploading it again asks about the first existing file, where
// "Skip All" answers for the whole batch.
import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { randomBytes } from 'node:crypto'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { eventually, saveScreenshot, startApp, stopApp } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'
import { connectToSshd } from './connect.mjs'
import { page } from './terminal_page.mjs'

// Starts a store action in the page; `done()` later tells whether it has finished.
async function start(driver, name, expression, ...args) {
  await page(
    driver,
    `window.__e2eRuns = window.__e2eRuns || {}
     window.__e2eRuns[${JSON.stringify(name)}] = null
     Promise.resolve(${expression}).then(
       () => (window.__e2eRuns[${JSON.stringify(name)}] = { ok: true }),
       (error) => (window.__e2eRuns[${JSON.stringify(name)}] = { ok: false, error: String(error && error.message || error) }))`,
    ...args,
  )
  return () => page(driver, `return window.__e2eRuns[${JSON.stringify(name)}]`)
}

function filesBelow(root) {
  const out = []
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path)
      else out.push(relative(root, path))
    }
  }
  walk(root)
  return out.sort()
}

const homeOf = (user) => execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5]

test('folder transfers through the queue on a real SSH session', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  const home = homeOf(sshd.user)
  const remoteRoot = join(home, 'e2e-transfers')
  rmSync(remoteRoot, { recursive: true, force: true })
  execFileSync('install', ['-d', '-o', sshd.user, remoteRoot])

  // 500 files of 1 to 20,000 random bytes in three levels of folders.
  const localHome = process.env.HOME
  const source = join(localHome, 'outbox')
  rmSync(source, { recursive: true, force: true })
  for (let i = 0; i < 500; i++) {
    const dir = join(source, `d${i % 5}`, `e${i % 7}`)
    mkdirSync(dir, { recursive: true })
    writeFileSync(join(dir, `f${i}.bin`), randomBytes(1 + ((i * 7919) % 20000)))
  }
  const expected = filesBelow(source)
  assert.equal(expected.length, 500)

  let driver
  try {
    driver = await startApp()
    const sessionId = await connectToSshd(driver, sshd)
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the drawer shows', async () => (await driver.findElements(By.css('[data-transfer-drawer]'))).length === 1, 20000)
    // Ten workers (the most the engine takes): the machine running these tests is shared and busy.
    await page(driver, "window.__e2e.store('sftp').maxSimultaneousTransfers = 10")

    // Upload.
    let phase = Date.now()
    const lap = (name) => {
      t.diagnostic(`${name}: ${((Date.now() - phase) / 1000).toFixed(1)} s`)
      phase = Date.now()
    }
    const folder = { name: 'outbox', path: source, is_dir: true, is_symlink: false, symlink_target: null, size: 0, modified: 0 }
    const uploaded = await start(driver, 'upload', "window.__e2e.store('sftp').startBatchUpload(arguments[0], [arguments[1]], arguments[2])", sessionId, folder, remoteRoot)
    const counts = new Set()
    await eventually('the upload finishes', async () => {
      // textContent: WebDriver's visible-text rule reads the truncating tab button as empty.
      const text = await page(driver, `return document.querySelector('[data-queue-tab="active"]').textContent.trim()`)
      counts.add(text)
      return await uploaded()
    }, 300000, 200)
    assert.deepEqual(await uploaded(), { ok: true })
    lap('upload of 500 files')
    await saveScreenshot(driver, 'transfers-uploaded.png')
    const seen = [...counts].map((text) => Number(/\((\d+)\)/.exec(text)?.[1] ?? 0))
    assert.ok(seen.some((n) => n > 0 && n < 500), `the drawer never counted down: ${JSON.stringify([...counts])}`)
    const remoteFolder = join(remoteRoot, 'outbox')
    assert.deepEqual(filesBelow(remoteFolder), expected)
    for (const file of expected) assert.ok(readFileSync(join(remoteFolder, file)).equals(readFileSync(join(source, file))), file)
    const state = await page(driver, "const s = window.__e2e.store('sftp'); return { done: s.completedTransfers.length, failed: s.failedTransfers.length, active: s.activeTransfers.length }")
    assert.deepEqual(state, { done: 500, failed: 0, active: 0 })

    // Export the successful tab: the window saves the file into the download folder.
    await driver.findElement(By.css('[data-queue-tab="completed"]')).click()
    // The row's first cell: WebKit's pointer actions cannot aim at a table row itself.
    const firstCell = await eventually('a completed row', async () => (await driver.findElements(By.css('[data-transfer-row] td div')))[0] ?? null)
    // The menu is opened by a contextmenu event on the cell: WebKitWebDriver's right click releases
    // as a left-button click, which (like any click) closes the menu it just opened.
    await driver.executeScript(
      `const r = arguments[0].getBoundingClientRect()
       arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 5, clientY: r.top + 5 }))`,
      firstCell,
    )
    await (await eventually('the export item', async () => (await driver.findElements(By.css('[data-menu-item="export"]')))[0] ?? null)).click()
    const downloads = join(localHome, 'Downloads')
    const exported = await eventually('the exported file', () => {
      try {
        return readdirSync(downloads).find((name) => /^velmoxia-completed-transfers-\d+\.txt$/.test(name) && statSync(join(downloads, name)).size > 0)
      } catch {
        return null
      }
    }, 20000, 250)
    const lines = readFileSync(join(downloads, exported), 'utf8').split('\n')
    assert.equal(lines.length, 503)
    assert.match(lines[0], /^Velmoxia Transfer Queue Export - Tab: completed - Date: /)
    await driver.findElement(By.css('[data-queue-tab="active"]')).click()

    // Download it back.
    const inbox = join(localHome, 'inbox')
    mkdirSync(inbox, { recursive: true })
    const remoteEntry = { ...folder, path: remoteFolder, permissions: 0o40755, owner: null, group: null }
    const downloaded = await start(driver, 'download', "window.__e2e.store('sftp').startBatchDownload(arguments[0], [arguments[1]], arguments[2])", sessionId, remoteEntry, inbox)
    await eventually('the download finishes', downloaded, 300000, 200)
    assert.deepEqual(await downloaded(), { ok: true })
    lap('download of 500 files')
    assert.deepEqual(filesBelow(join(inbox, 'outbox')), expected)
    for (const file of expected) assert.ok(readFileSync(join(inbox, 'outbox', file)).equals(readFileSync(join(source, file))), file)

    // Upload again: every file exists. The first prompt is answered "Skip All".
    const mtimes = expected.map((file) => statSync(join(remoteFolder, file)).mtimeMs)
    const again = await start(driver, 'again', "window.__e2e.store('sftp').startBatchUpload(arguments[0], [arguments[1]], arguments[2])", sessionId, folder, remoteRoot)
    const skipAll = await eventually('the conflict prompt', async () => (await driver.findElements(By.css('[data-conflict-choice="skip-all"]')))[0] ?? null, 60000)
    assert.equal(await driver.findElement(By.css('[data-conflict-lead]')).getText(), 'An existing file was detected while uploading to remote.')
    await saveScreenshot(driver, 'transfers-conflict.png')
    await skipAll.click()
    await eventually('the second upload finishes', again, 300000, 200)
    assert.deepEqual(await again(), { ok: true })
    lap('upload with Skip All')
    assert.equal((await driver.findElements(By.css('[data-dialog="conflict"]'))).length, 0)
    const skipped = await page(driver, "return window.__e2e.store('sftp').failedTransfers.filter((r) => r.error === 'Skipped (file exists)').length")
    assert.equal(skipped, 500)
    assert.deepEqual(expected.map((file) => statSync(join(remoteFolder, file)).mtimeMs), mtimes, 'a skipped file was written')
    await saveScreenshot(driver, 'transfers-end.png')
  } finally {
    if (driver) await saveScreenshot(driver, 'transfers-final.png').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    rmSync(remoteRoot, { recursive: true, force: true })
  }
})
