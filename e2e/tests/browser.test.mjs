// The file browser against a real sshd: connect, switch to Files, and see the test account's home on
// the right (awkward names shown exactly, compared with `ls` on the server) and the program's own
// home on the left; navigate by double-click, breadcrumb, typed path and Backspace; sort by size;
// filter; show hidden files; then kill the server's session process, see the banner, and bring the
// listing back with "Reconnect Now". Screenshots of both panes go to the artifacts folder.
import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync, chownSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { eventually, saveElementScreenshot, saveScreenshot, sleep, startApp, stopApp } from './support.mjs'
import { descendants, startSshd, sshdUnavailableReason } from './sshd.mjs'

const PAGE_HELPERS = `
  window.__e2e = window.__e2e || {
    pinia: () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia,
    store: (id) => window.__e2e.pinia()._s.get(id),
    names: (side) => [...document.querySelectorAll('[data-pane="' + side + '"] [data-row="entry"] [data-cell="name"]')].map((e) => e.getAttribute('title')),
    shownNames: (side) => [...document.querySelectorAll('[data-pane="' + side + '"] [data-row="entry"] [data-entry-name]')].map((e) => e.textContent),
  };`

const page = (driver, body, ...args) => driver.executeScript(`${PAGE_HELPERS}\n${body}`, ...args)
const names = (driver, side) => page(driver, 'return window.__e2e.names(arguments[0])', side)
const remotePath = (driver) => page(driver, "return window.__e2e.store('sftp').remotePath")
const rowByName = (driver, side, name) =>
  eventually(`the row ${JSON.stringify(name)} in the ${side} pane`, async () => {
    const rows = await driver.findElements(By.css(`[data-pane="${side}"] [data-row="entry"]`))
    for (const row of rows) {
      const cell = await row.findElement(By.css('[data-cell="name"]'))
      if ((await cell.getAttribute('title')) === name) return row
    }
    return null
  })

// Names a careless client would mangle: blanks, quotes, shell characters, a leading dash, UTF-8 and a newline.
const AWKWARD = ['with  two spaces ', 'it\'s "quoted"', '$HOME and $(id)', '-leading dash', 'ünïcödé ✓ 日本語', 'line\nbreak']
// How the panes draw control characters: a newline as "↵" (the tooltip holds the name itself).
const CONTROL_SYMBOLS = (name) => name.replace(/\n/g, '↵')

function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5]
}

// What the server holds in `dir`, as its own `ls` says (NUL-separated, nothing quoted).
function serverNames(dir, { all }) {
  const out = execFileSync('ls', [all ? '-A' : '--ignore=.*', '--zero', dir], { encoding: 'utf8' })
  return out.split('\0').filter((n) => n !== '')
}

const sameSet = (a, b) => a.length === b.length && [...a].sort().join('\0') === [...b].sort().join('\0')

test('the file browser on a real SSH session', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  const home = homeOf(sshd.user)
  const uid = Number(execFileSync('id', ['-u', sshd.user], { encoding: 'utf8' }))
  const gid = Number(execFileSync('id', ['-g', sshd.user], { encoding: 'utf8' }))
  const made = []
  const make = (path, content) => {
    if (content === undefined) mkdirSync(path)
    else writeFileSync(path, content)
    chownSync(path, uid, gid)
    made.push(path)
  }
  // Remote fixture: the awkward names, a folder to walk into, sizes to sort by, a hidden file.
  for (const [i, name] of AWKWARD.entries()) make(join(home, name), 'x'.repeat(10 + i))
  make(join(home, 'E2E Folder'))
  make(join(home, 'E2E Folder', 'inner'))
  make(join(home, 'E2E Folder', 'deep.txt'), 'deep')
  make(join(home, 'e2e-big.bin'), Buffer.alloc(300_000))
  make(join(home, '.e2e-hidden'), 'h')
  made.reverse()
  // Local fixture in the program's own home (e2e/run gives it a temporary one).
  const localHome = process.env.HOME
  writeFileSync(join(localHome, 'local-notes.txt'), 'local')
  mkdirSync(join(localHome, 'Local Folder'), { recursive: true })

  let driver
  let sessionPids = []
  const signal = (pids, name) => {
    for (const pid of pids) {
      try {
        process.kill(pid, name)
      } catch {
        // Gone already.
      }
    }
  }
  try {
    driver = await startApp()
    await page(
      driver,
      `window.__e2eConnected = null
       window.__e2e.store('ssh').connect(arguments[0]).then(
         (id) => (window.__e2eConnected = { ok: true, id }), (error) => (window.__e2eConnected = { ok: false, error: String(error && error.message || error) }))`,
      { host: sshd.host, port: sshd.port, username: sshd.user, auth: { type: 'Password', value: sshd.password } },
    )
    const accept = await eventually('the host-key prompt', async () => {
      const found = await driver.findElements(By.css('[data-host-key-action="accept"]'))
      return found[0] ?? null
    }, 15000)
    await accept.click()
    const connected = await eventually('the connect answers', () => page(driver, 'return window.__e2eConnected'), 15000)
    assert.equal(connected.ok, true, `connect failed: ${connected.error}`)

    // Files.
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the right pane lists the home', async () => (await remotePath(driver)) === home && (await names(driver, 'right')).includes('E2E Folder'), 20000)

    // Every name shown exactly, as the server's `ls` has them (hidden files off: no dot-files).
    await eventually('the right pane matches ls on the server', async () => {
      const shown = await names(driver, 'right')
      if (sameSet(shown, serverNames(home, { all: false }))) return true
      await driver.findElement(By.css('[data-pane="right"] [data-tool="refresh"]')).click()
      return false
    }, 15000, 1000)
    const shown = await names(driver, 'right')
    for (const name of AWKWARD) assert.ok(shown.includes(name), `missing ${JSON.stringify(name)} in ${JSON.stringify(shown)}`)
    const drawn = await page(driver, 'return window.__e2e.shownNames(arguments[0])', 'right')
    for (const name of AWKWARD) assert.ok(drawn.includes(CONTROL_SYMBOLS(name)), `${JSON.stringify(name)} not drawn as ${JSON.stringify(CONTROL_SYMBOLS(name))}`)
    assert.ok(!shown.includes('.e2e-hidden'))

    // The left pane: the program's own home.
    await eventually('the left pane lists the local home', async () => (await names(driver, 'left')).includes('local-notes.txt'), 15000)
    assert.ok((await names(driver, 'left')).includes('Local Folder'))
    assert.equal(await page(driver, "return window.__e2e.store('sftp').localPath"), localHome)

    const left = await driver.findElement(By.css('[data-pane="left"]'))
    const right = await driver.findElement(By.css('[data-pane="right"]'))
    await saveElementScreenshot(driver, left, 'browser-left-pane.png')
    await saveElementScreenshot(driver, right, 'browser-right-pane.png')
    await saveScreenshot(driver, 'browser.png')

    // Double-click into a folder.
    // (On a loaded machine the two clicks of one double-click can arrive too far apart: try again.)
    await eventually('the folder opens', async () => {
      if ((await remotePath(driver)) === `${home}/E2E Folder`) return true
      await driver.actions().doubleClick(await rowByName(driver, 'right', 'E2E Folder')).perform()
      await sleep(1000)
      return (await remotePath(driver)) === `${home}/E2E Folder`
    }, 20000, 0)
    await eventually('its entries show', async () => sameSet(await names(driver, 'right'), ['inner', 'deep.txt']))

    // The breadcrumb takes it back home.
    await driver.findElement(By.css(`[data-pane="right"] [data-segment-path="${home}"]`)).click()
    await eventually('the breadcrumb goes home', async () => (await remotePath(driver)) === home)

    // A typed path.
    await driver.findElement(By.css('[data-pane="right"] [data-breadcrumb-edit]')).click()
    // The field opens with its text selected: typing replaces it.
    const field = await driver.findElement(By.css('[data-pane="right"] [data-breadcrumb-input]'))
    await field.sendKeys(`  ${home}/E2E Folder/inner  `, Key.ENTER)
    await eventually('the typed folder opens', async () => (await remotePath(driver)) === `${home}/E2E Folder/inner`)

    // Backspace goes to the parent folder.
    await driver.findElement(By.css('[data-pane="right"] [data-file-rows]')).click()
    await driver.actions().sendKeys(Key.BACK_SPACE).perform()
    await eventually('Backspace goes up', async () => (await remotePath(driver)) === `${home}/E2E Folder`)
    await driver.actions().sendKeys(Key.BACK_SPACE).perform()
    await eventually('and up again', async () => (await remotePath(driver)) === home)

    // Sort by size, largest first: folders stay on top, then the files by size.
    const sizeHead = await driver.findElement(By.css('[data-pane="right"] [data-sort-key="size"]'))
    await sizeHead.click()
    await sizeHead.click()
    assert.equal(await sizeHead.getAttribute('title'), 'Sorted by Size (Descending) - Click to sort Ascending')
    const bySize = (await names(driver, 'right')).filter((n) => n === 'E2E Folder' || n === 'e2e-big.bin' || AWKWARD.includes(n))
    assert.deepEqual(bySize, ['E2E Folder', 'e2e-big.bin', ...[...AWKWARD].reverse()], 'the folder first, then the files largest first')

    // Filter.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform()
    const filter = await eventually('the filter opens', async () => (await driver.findElements(By.css('[data-pane="right"] [data-filter-input]')))[0] ?? null)
    await filter.sendKeys('QUOTED')
    await eventually('the filter narrows the rows', async () => sameSet(await names(driver, 'right'), ['it\'s "quoted"']))
    assert.match(await driver.findElement(By.css('[data-pane="right"] [data-item-count]')).getText(), /^\(1 of \d+ items\)$/)
    await filter.sendKeys(Key.ESCAPE)
    await eventually('Escape clears the text', async () => (await names(driver, 'right')).length > 1)
    await filter.sendKeys(Key.ESCAPE)
    await eventually('a second Escape hides the filter', async () => (await driver.findElements(By.css('[data-pane="right"] [data-filter-input]'))).length === 0)

    // Hidden files, in both panes.
    await driver.findElement(By.css('[data-pane="right"] [data-tool="hidden"]')).click()
    await eventually('dot-files show', async () => (await names(driver, 'right')).includes('.e2e-hidden'))
    await eventually('the right pane matches ls -A on the server', async () => {
      if (sameSet(await names(driver, 'right'), serverNames(home, { all: true }))) return true
      await driver.findElement(By.css('[data-pane="right"] [data-tool="refresh"]')).click()
      return false
    }, 15000, 1000)
    await eventually('dot-files show on the left too', async () => {
      const local = serverNames(localHome, { all: true }).filter((n) => n.startsWith('.'))
      const shownLeft = await names(driver, 'left')
      return local.every((n) => shownLeft.includes(n))
    })

    // Ctrl+Shift+F opens the search in the session's folder; Escape closes it again.
    await driver.findElement(By.css('[data-pane="right"] [data-file-rows]')).click()
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
    await eventually('the search dialog opens in the session\'s folder', async () => {
      const folder = (await driver.findElements(By.css('[data-dialog="search"] [data-search-folder]')))[0]
      return folder ? (await folder.getAttribute('value')) === home : false
    })
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await eventually('Escape closes the search', async () => (await driver.findElements(By.css('[data-dialog="search"]'))).length === 0)

    // Escape also closes the transfer drawer's menu.
    await page(driver, `const table = document.querySelector('[data-queue-table]'); const box = table.getBoundingClientRect()
      table.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 20 }))`)
    await eventually('the drawer menu opens', async () => (await driver.findElements(By.css('[data-queue-menu]'))).length === 1)
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await eventually('Escape closes the drawer menu', async () => (await driver.findElements(By.css('[data-queue-menu]'))).length === 0)

    // The server's session processes stop answering, as after a network change or a wake from
    // sleep (a killed one would close the connection, and with it the session and its tab): the
    // health check sees it, shows the banner, and "Reconnect Now" opens a new session.
    const oldId = await page(driver, "return window.__e2e.store('ssh').activeSessionId")
    sessionPids = descendants(sshd.pid)
    assert.ok(sessionPids.length > 0, 'no session process under the test sshd')
    signal(sessionPids, 'SIGSTOP')
    const banner = await eventually('the reconnect banner', async () => (await driver.findElements(By.css('[data-reconnect-banner]')))[0] ?? null, 60000, 250)
    assert.equal(await banner.findElement(By.css('[data-banner-title]')).getText(), 'SFTP Connection Dropped')
    assert.match(await banner.findElement(By.css('[data-banner-status]')).getText(), /^Auto-reconnecting in [1-5]s$/)
    await saveScreenshot(driver, 'browser-banner.png')
    await banner.findElement(By.css('[data-action="reconnect-now"]')).click()
    await eventually('a new session', async () => {
      const id = await page(driver, "return window.__e2e.store('ssh').activeSessionId")
      return id && id !== oldId && !String(id).startsWith('temp-')
    }, 20000)
    await eventually('the listing is back', async () => (await remotePath(driver)) === home && (await names(driver, 'right')).includes('E2E Folder'), 20000)
    assert.equal((await driver.findElements(By.css('[data-reconnect-banner]'))).length, 0)
    await saveScreenshot(driver, 'browser-reconnected.png')
  } finally {
    signal(sessionPids, 'SIGKILL')
    if (driver) await saveScreenshot(driver, 'browser-end.png').catch(() => {})
    // The next test starts from the default view: the stored one is this test's.
    if (driver) await driver.executeScript('localStorage.clear()').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    for (const path of made) rmSync(path, { recursive: true, force: true })
  }
})
