// The browser's file operations in the real window against a real sshd, each checked on disk: new
// folder, new file, rename, duplicate, permissions 0640, compress to .zip and extract, the checksum
// against sha256sum, copy/cut/paste in both directions, and a confirmed deletion of a folder of
// 2,000 files that runs in the background (the local pane stays usable meanwhile) and whose cancel
// spares the files not reached. Every item is named with quotes, blanks and a leading "-".
import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { chownSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { eventually, geometry, saveScreenshot, sleep, startApp, stopApp, tool, windowId } from './support.mjs'
import { descendants, startSshd, sshdUnavailableReason } from './sshd.mjs'
import { connectToSshd } from './connect.mjs'

const PAGE_HELPERS = `
  window.__e2e = window.__e2e || {
    pinia: () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia,
    store: (id) => window.__e2e.pinia()._s.get(id),
    names: (side) => [...document.querySelectorAll('[data-pane="' + side + '"] [data-row="entry"] [data-cell="name"]')].map((e) => e.getAttribute('title')),
  };`
const page = (driver, body, ...args) => driver.executeScript(`${PAGE_HELPERS}\n${body}`, ...args)
const names = (driver, side) => page(driver, 'return window.__e2e.names(arguments[0])', side)

// Awkward names: a leading dash, quotes of both kinds and blanks.
const REMOTE_FILE = `-it's "a" file.txt`
const NEW_FOLDER = `-new "dir" one`
const RENAMED = `-renamed 'dir' two`
const NEW_FILE = `-note "x" y.txt`
const LOCAL_FILE = `-local "one" it's.txt`
const ARCHIVE = `-arch "x" y.zip`
const EXTRACTED = `-out "x" y`
const BIG = `-big "tree" 2000`

function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5]
}

test('file operations in the real window against a real sshd', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  const uid = Number(execFileSync('id', ['-u', sshd.user], { encoding: 'utf8' }))
  const gid = Number(execFileSync('id', ['-g', sshd.user], { encoding: 'utf8' }))
  const remote = join(homeOf(sshd.user), 'ops e2e "work"')
  const local = join(process.env.HOME, '-local "work" dir')
  rmSync(remote, { recursive: true, force: true })
  const own = (path) => chownSync(path, uid, gid)
  mkdirSync(remote)
  own(remote)
  writeFileSync(join(remote, REMOTE_FILE), 'remote content\n')
  own(join(remote, REMOTE_FILE))
  mkdirSync(join(remote, BIG))
  own(join(remote, BIG))
  for (let i = 0; i < 2000; i++) {
    const path = join(remote, BIG, `f ${i}.txt`)
    writeFileSync(path, `${i}`)
    own(path)
  }
  mkdirSync(join(local, 'inside'), { recursive: true })
  writeFileSync(join(local, LOCAL_FILE), 'local content\n')

  let driver
  let stopped = []
  const signal = (pids, name) => {
    for (const pid of pids) {
      try {
        process.kill(pid, name)
      } catch {
        // Gone already.
      }
    }
  }
  const rowOf = (side, name) =>
    eventually(`the row ${JSON.stringify(name)} in the ${side} pane`, async () => {
      for (const row of await driver.findElements(By.css(`[data-pane="${side}"] [data-row="entry"]`))) {
        if ((await row.findElement(By.css('[data-cell="name"]')).getAttribute('title')) === name) return row
      }
      return null
    }, 15000)
  const refresh = (side) => driver.findElement(By.css(`[data-pane="${side}"] [data-tool="refresh"]`)).click()
  const shows = (side, name) =>
    eventually(`${JSON.stringify(name)} shows in the ${side} pane`, async () => {
      if ((await names(driver, side)).includes(name)) return true
      await refresh(side)
      await sleep(300)
      return false
    }, 20000, 200)
  // A right-click through the X server: the driver's own right-click also sends a left click,
  // which a real mouse never does (and which closes the menu again).
  let windowXid = null
  const rightClick = async (el) => {
    const rect = await el.getRect()
    windowXid ??= await windowId()
    const win = await geometry(windowXid)
    const x = Math.round(win.x + rect.x + Math.min(rect.width / 2, 60))
    const y = Math.round(win.y + rect.y + rect.height / 2)
    await tool('xdotool', 'mousemove', String(x), String(y), 'click', '3')
  }
  const menuTitle = () => driver.executeScript("const t = document.querySelector('[data-context-menu] [data-menu-title]'); return t ? t.textContent : null")
  // Opens the menu on a row, again when a re-listing moved the row under the pointer.
  const contextOn = (side, name) =>
    eventually(`the context menu of ${JSON.stringify(name)}`, async () => {
      await (await rowOf(side, name)).click()
      await rightClick(await rowOf(side, name))
      await sleep(200)
      const title = await menuTitle()
      if (title === name) return true
      if (title !== null) await driver.actions().sendKeys(Key.ESCAPE).perform()
      return false
    }, 20000, 300)
  const menuEntry = async (key) => (await eventually(`the menu entry ${key}`, async () => (await driver.findElements(By.css(`[data-menu-entry="${key}"]`)))[0] ?? null)).click()
  const dialogField = (dialog, field = 'name') => eventually(`the ${dialog} dialog`, async () => (await driver.findElements(By.css(`[data-dialog="${dialog}"] [data-field="${field}"]`)))[0] ?? null)
  const typeInto = async (el, text) => {
    await el.sendKeys(Key.chord(Key.CONTROL, 'a'))
    await el.sendKeys(text)
  }
  const toastSays = (text) =>
    eventually(`the notice "${text}"`, async () => {
      const found = await driver.findElements(By.css('[data-toast-message]'))
      return found[0] && (await found[0].getText()) === text
    }, 30000)
  const onDisk = (what, probe) => eventually(what, async () => probe(), 20000, 200)
  const dialogGone = (dialog) =>
    eventually(`the ${dialog} dialog closes`, async () => (await driver.findElements(By.css(`[data-dialog="${dialog}"]`))).length === 0, 20000)

  try {
    driver = await startApp()
    await connectToSshd(driver, sshd)
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the right pane lists the home', async () => (await names(driver, 'right')).length > 0, 20000)

    // Both panes in the work folders, through their typed paths.
    for (const [side, path] of [['right', remote], ['left', local]]) {
      await driver.findElement(By.css(`[data-pane="${side}"] [data-breadcrumb-edit]`)).click()
      const field = await driver.findElement(By.css(`[data-pane="${side}"] [data-breadcrumb-input]`))
      await field.sendKeys(path, Key.ENTER)
    }
    await shows('right', REMOTE_FILE)
    await shows('left', LOCAL_FILE)

    // New folder on the server (toolbar), new file on the local disk (context menu of the empty area).
    await driver.findElement(By.css('[data-pane="right"] [data-tool="new-folder"]')).click()
    await (await dialogField('new-folder')).sendKeys(NEW_FOLDER, Key.ENTER)
    await onDisk('the new folder on the server', () => existsSync(join(remote, NEW_FOLDER)) && statSync(join(remote, NEW_FOLDER)).isDirectory())
    await dialogGone('new-folder')
    await rightClick(await driver.findElement(By.css('[data-pane="left"] [data-file-rows]')))
    await menuEntry('new-file')
    await (await dialogField('new-file')).sendKeys(NEW_FILE, Key.ENTER)
    await onDisk('the new local file', () => existsSync(join(local, NEW_FILE)) && statSync(join(local, NEW_FILE)).size === 0)
    await dialogGone('new-file')

    // Rename the new folder.
    await shows('right', NEW_FOLDER)
    await contextOn('right', NEW_FOLDER)
    await menuEntry('rename')
    await typeInto(await dialogField('rename'), RENAMED)
    await (await dialogField('rename')).sendKeys(Key.ENTER)
    await onDisk('the folder renamed', () => existsSync(join(remote, RENAMED)) && !existsSync(join(remote, NEW_FOLDER)))

    // Duplicate the remote file.
    const copyName = `-it's "a" file - Copy.txt`
    await contextOn('right', REMOTE_FILE)
    await menuEntry('duplicate')
    await onDisk('the duplicate', () => existsSync(join(remote, copyName)) && readFileSync(join(remote, copyName), 'utf8') === 'remote content\n')

    // Permissions 0640 through the permission cell.
    await (await rowOf('right', REMOTE_FILE)).findElement(By.css('[data-cell="permissions"]')).click()
    const numeric = await dialogField('permissions', 'numeric')
    await typeInto(numeric, '640')
    await driver.findElement(By.css('[data-dialog="permissions"] [data-action="apply"]')).click()
    await onDisk('mode 0640', () => (statSync(join(remote, REMOTE_FILE)).mode & 0o777) === 0o640)
    await dialogGone('permissions')

    // Compress the file and the renamed folder to a .zip, then extract it into a subfolder.
    await eventually('the menu of the two entries', async () => {
      await (await rowOf('right', REMOTE_FILE)).click()
      await driver.actions().keyDown(Key.CONTROL).click(await rowOf('right', RENAMED)).keyUp(Key.CONTROL).perform()
      await rightClick(await rowOf('right', RENAMED))
      await sleep(200)
      const title = await menuTitle()
      if (title === '2 items selected') return true
      if (title !== null) await driver.actions().sendKeys(Key.ESCAPE).perform()
      return false
    }, 20000, 300)
    await menuEntry('compress')
    await driver.findElement(By.css('[data-dialog="compress"] [data-format=".zip"]')).click()
    await typeInto(await dialogField('compress'), ARCHIVE)
    await driver.findElement(By.css('[data-dialog="compress"] [data-action="submit"]')).click()
    await onDisk('the archive', () => existsSync(join(remote, ARCHIVE)))
    const listed = execFileSync('unzip', ['-Z1', join(remote, ARCHIVE)], { encoding: 'utf8' }).split('\n')
    assert.ok(listed.includes(REMOTE_FILE), `the archive holds ${JSON.stringify(listed)}`)
    assert.ok(listed.some((n) => n.startsWith(`${RENAMED}/`)), `the archive holds ${JSON.stringify(listed)}`)
    await shows('right', ARCHIVE)
    await contextOn('right', ARCHIVE)
    await menuEntry('extract-to')
    await typeInto(await dialogField('extract'), EXTRACTED)
    await (await dialogField('extract')).sendKeys(Key.ENTER)
    await onDisk('the extracted file', () => existsSync(join(remote, EXTRACTED, REMOTE_FILE)) && readFileSync(join(remote, EXTRACTED, REMOTE_FILE), 'utf8') === 'remote content\n')
    assert.ok(statSync(join(remote, EXTRACTED, RENAMED)).isDirectory())
    await dialogGone('extract')

    // The checksum equals sha256sum's.
    const expected = execFileSync('sha256sum', ['--', join(remote, REMOTE_FILE)], { encoding: 'utf8' }).split(' ')[0]
    await contextOn('right', REMOTE_FILE)
    await menuEntry('checksum')
    const digest = await eventually('the SHA-256 digest', async () => {
      const text = await driver.findElement(By.css('[data-dialog="checksum"] [data-digest-box="sha256"] [data-digest]')).getText()
      return /^[0-9a-f]{64}$/.test(text) ? text : null
    }, 20000)
    assert.equal(digest, expected)
    await (await dialogField('checksum', 'expected')).sendKeys(expected.toUpperCase())
    assert.equal(await driver.findElement(By.css('[data-dialog="checksum"] [data-verdict]')).getText(), 'Match! (SHA-256 checksum matched)')
    await driver.findElement(By.css('[data-dialog="checksum"] [data-action="close"]')).click()

    // Copy and cut with the keyboard: local to remote, then remote to local.
    const paste = async (side) => {
      await driver.findElement(By.css(`[data-pane="${side}"] [data-item-count]`)).click()
      await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform()
    }
    const clip = async (side, name, key) => {
      await (await rowOf(side, name)).click()
      await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform()
    }
    await clip('left', LOCAL_FILE, 'c')
    await paste('right')
    await onDisk('the copy on the server', () => existsSync(join(remote, LOCAL_FILE)) && readFileSync(join(remote, LOCAL_FILE), 'utf8') === 'local content\n')
    assert.ok(existsSync(join(local, LOCAL_FILE)), 'a copy keeps its source')
    await clip('left', NEW_FILE, 'x')
    await paste('right')
    await onDisk('the cut file on the server and gone here', () => existsSync(join(remote, NEW_FILE)) && !existsSync(join(local, NEW_FILE)))
    await shows('right', copyName)
    await clip('right', copyName, 'c')
    await paste('left')
    await onDisk('the copy on the local disk', () => existsSync(join(local, copyName)) && readFileSync(join(local, copyName), 'utf8') === 'remote content\n')
    assert.ok(existsSync(join(remote, copyName)))
    await shows('right', NEW_FILE)
    await clip('right', NEW_FILE, 'x')
    await paste('left')
    await onDisk('the cut file back here and gone from the server', () => !existsSync(join(remote, NEW_FILE)) && existsSync(join(local, NEW_FILE)))

    // Delete a folder of 2,000 files with the confirmation; it runs in the background.
    await saveScreenshot(driver, 'browser-ops-before-delete.png')
    await (await rowOf('right', BIG)).click()
    await driver.actions().sendKeys(Key.DELETE).perform()
    const confirm = await eventually('the confirmation', async () => (await driver.findElements(By.css('[data-dialog="delete-confirm"] [data-action="confirm"]')))[0] ?? null)
    assert.equal(await driver.findElement(By.css('[data-dialog="delete-confirm"] [data-dialog-title]')).getText(), 'Delete Folder?')
    await confirm.click()
    const big = join(remote, BIG)
    const count = () => (existsSync(big) ? readdirSync(big).length : 0)
    // As soon as the server has removed some, its SFTP process is held: the deletion waits there.
    const deadline = Date.now() + 20000
    while (count() === 2000 && Date.now() < deadline) await sleep(2)
    stopped = descendants(sshd.pid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'sftp-server'
      } catch {
        return false
      }
    })
    signal(stopped, 'SIGSTOP')
    const left = count()
    assert.ok(left > 0 && left < 2000, `the deletion was caught under way (${left} of 2000 files left)`)
    const card = await eventually('the deletion card', async () => (await driver.findElements(By.css('[data-deletion-card]')))[0] ?? null)
    assert.match(await card.getText(), /Deleting/)
    // The local pane stays usable while the deletion waits.
    await (await rowOf('left', 'inside')).click()
    await driver.actions().sendKeys(Key.ENTER).perform()
    await eventually('the local pane opens a folder', async () => (await page(driver, "return window.__e2e.store('sftp').localPath")) === join(local, 'inside'), 15000)
    await driver.actions().sendKeys(Key.BACK_SPACE).perform()
    await eventually('and goes back', async () => (await page(driver, "return window.__e2e.store('sftp').localPath")) === local, 15000)
    await card.findElement(By.css('[data-action="cancel-deletion"]')).click()
    signal(stopped, 'SIGCONT')
    stopped = []
    await toastSays(`Deletion of ${BIG} was cancelled`)
    await eventually('the card goes', async () => (await driver.findElements(By.css('[data-deletion-card]'))).length === 0)
    await sleep(1000)
    const spared = count()
    assert.ok(spared > 0 && spared <= left, `the cancel spared the rest (${spared} files left, ${left} when it was pressed)`)
    await saveScreenshot(driver, 'browser-ops-end.png')
  } finally {
    signal(stopped, 'SIGCONT')
    if (driver) await saveScreenshot(driver, 'browser-ops-final.png').catch(() => {})
    if (driver) await driver.executeScript('localStorage.clear()').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    rmSync(remote, { recursive: true, force: true })
    rmSync(local, { recursive: true, force: true })
  }
})
