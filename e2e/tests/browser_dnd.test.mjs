// Drag and drop and the remote search in the real window against a real sshd, checked on disk:
// a search by name and one by content that open their hits' folders; a local file dragged with the
// mouse onto a remote folder row (uploaded into it); and a file dragged in from another program on
// the same display (a small GTK drag source standing in for the desktop's file manager) onto the
// right pane (uploaded). Every name carries quotes, blanks and a leading "-".
import { test } from 'node:test'
import { execFileSync, spawn } from 'node:child_process'
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { eventually, geometry, saveScreenshot, sleep, startApp, stopApp, tool, windowId } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'
import { connectToSshd } from './connect.mjs'

const here = dirname(fileURLToPath(import.meta.url))

const PAGE_HELPERS = `
  window.__e2e = window.__e2e || {
    pinia: () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia,
    store: (id) => window.__e2e.pinia()._s.get(id),
    names: (side) => [...document.querySelectorAll('[data-pane="' + side + '"] [data-row="entry"] [data-cell="name"]')].map((e) => e.getAttribute('title')),
  };`
const page = (driver, body, ...args) => driver.executeScript(`${PAGE_HELPERS}\n${body}`, ...args)
const names = (driver, side) => page(driver, 'return window.__e2e.names(arguments[0])', side)
const remotePath = (driver) => page(driver, "return window.__e2e.store('sftp').remotePath")

// The centre of the row named `name` in a pane, in the page's coordinates.
const rowCentre = (driver, side, name) =>
  eventually(`the row ${JSON.stringify(name)} in the ${side} pane`, () =>
    page(
      driver,
      `const cell = [...document.querySelectorAll('[data-pane="' + arguments[0] + '"] [data-row="entry"] [data-cell="name"]')]
         .find((e) => e.getAttribute('title') === arguments[1]);
       if (!cell) return null;
       const r = cell.closest('[data-row]').getBoundingClientRect();
       return { x: Math.round(r.left + Math.min(120, r.width / 2)), y: Math.round(r.top + r.height / 2) };`,
      side,
      name,
    ),
  )

// An empty spot of a pane's file list, below its last row.
const paneSpot = (driver, side) =>
  page(
    driver,
    `const list = document.querySelector('[data-pane="' + arguments[0] + '"] [data-file-rows]').getBoundingClientRect();
     return { x: Math.round(list.left + list.width / 2), y: Math.round(list.bottom - 40) };`,
    side,
  )

// A real pointer drag on the display: press, move past the drag threshold in steps, release.
async function pointerDrag(from, to) {
  await tool('xdotool', 'mousemove', String(from.x), String(from.y), 'sleep', '0.3', 'mousedown', '1', 'sleep', '0.3')
  const steps = 12
  for (let i = 1; i <= steps; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps)
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps)
    await tool('xdotool', 'mousemove', String(x), String(y), 'sleep', '0.08')
  }
  await tool('xdotool', 'mousemove', String(to.x + 1), String(to.y), 'sleep', '0.4', 'mousemove', String(to.x), String(to.y), 'sleep', '0.4', 'mouseup', '1')
}

function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5]
}

// Builds the drag source program once per run.
function buildDragSource(dir) {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/)
  const out = join(dir, 'drag_source')
  execFileSync('gcc', ['-O0', '-o', out, join(here, 'drag_source.c'), ...flags], { stdio: 'inherit', timeout: 120000 })
  return out
}

test('search, pane drags and a desktop drop on a real SSH session', async (t) => {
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
  const stamp = Date.now().toString(36)
  // Remote: a folder to drop into, and a nested tree to search.
  const targetName = `-drop "target" it's ${stamp}`
  const treeName = `-search tree ${stamp}`
  const nestedName = `-nested "dir"`
  const needleName = `-needle "${stamp}" it's.txt`
  const contentName = `-grep me ${stamp}.txt`
  const contentLine = `if (a <b> c) say "needle-${stamp}" & more`
  make(join(home, targetName))
  make(join(home, treeName))
  make(join(home, treeName, nestedName))
  make(join(home, treeName, nestedName, needleName), 'needle file\n')
  make(join(home, treeName, contentName), `first line\n${contentLine}\nlast line\n`)
  made.reverse()
  // Local: a file to drag out of the local pane, and one to drag in from the "desktop".
  const localHome = process.env.HOME
  const dragName = `-drag it's "local" ${stamp}.txt`
  const dragContent = `dragged from the local pane ${stamp}\n`
  writeFileSync(join(localHome, dragName), dragContent)
  const desktopDir = mkdtempSync(join(tmpdir(), 'velmoxia-desktop-'))
  const desktopName = `-desk top's "drop" ${stamp}.txt`
  const desktopContent = `dropped from the desktop ${stamp}\n`
  writeFileSync(join(desktopDir, desktopName), desktopContent)
  const remoteDesktopCopy = join(home, desktopName)
  made.unshift(remoteDesktopCopy)

  let driver
  let source
  try {
    const sourceProgram = buildDragSource(desktopDir)
    driver = await startApp()
    await connectToSshd(driver, sshd)
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the right pane lists the home', async () => (await remotePath(driver)) === home && (await names(driver, 'right')).includes(targetName), 20000)
    await eventually('the left pane lists the local home', async () => (await names(driver, 'left')).includes(dragName), 15000)

    // ---- search by name: the hit's "Go to folder" opens its folder ----
    await driver.findElement(By.css('[data-pane="right"] [data-tool="search"]')).click()
    const queryField = await eventually('the search dialog', async () => (await driver.findElements(By.css('[data-dialog="search"] [data-search-query]')))[0] ?? null)
    assert.equal(await driver.findElement(By.css('[data-search-folder]')).getAttribute('value'), home)
    await queryField.sendKeys(`  "${stamp}" it's  `, Key.ENTER)
    const hitPath = join(home, treeName, nestedName, needleName)
    await eventually('the name hit', async () => {
      const paths = await page(driver, "return [...document.querySelectorAll('[data-search-hit]')].map((e) => e.dataset.path)")
      return paths.length === 1 && paths[0] === hitPath
    }, 30000)
    assert.ok(existsSync(hitPath))
    assert.equal(await page(driver, "return document.querySelector('[data-search-hit] [data-hit-name]').textContent"), needleName)
    await driver.actions().move({ origin: await driver.findElement(By.css('[data-search-hit]')) }).perform()
    await driver.findElement(By.css('[data-search-hit] [data-action="go-to-folder"]')).click()
    await eventually('the hit\'s folder opens', async () => (await remotePath(driver)) === join(home, treeName, nestedName) && (await names(driver, 'right')).includes(needleName), 20000)
    assert.equal((await driver.findElements(By.css('[data-dialog="search"]'))).length, 0, 'Go to folder closes the dialog')

    // ---- search by content: the line shown as text with the query marked ----
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
    const again = await eventually('the dialog again', async () => (await driver.findElements(By.css('[data-dialog="search"] [data-search-query]')))[0] ?? null)
    assert.equal(await again.getAttribute('value'), `  "${stamp}" it's  `, 'the query text is kept')
    const folderField = await driver.findElement(By.css('[data-search-folder]'))
    await folderField.clear()
    await folderField.sendKeys(join(home, treeName))
    await driver.findElement(By.css('[data-search-type="content"]')).click()
    await again.clear()
    await again.sendKeys(`"needle-${stamp}" &`)
    await driver.findElement(By.css('[data-dialog="search"] [data-action="search"]')).click()
    const line = await eventually('the content hit', async () => (await driver.findElements(By.css('[data-search-hit] [data-hit-line]')))[0] ?? null, 30000)
    const drawn = await page(
      driver,
      `const el = document.querySelector('[data-search-hit] [data-hit-line]');
       return { text: el.textContent, marks: [...el.querySelectorAll('mark')].map((m) => m.textContent), tags: [...el.querySelectorAll('*')].map((e) => e.tagName),
                path: document.querySelector('[data-search-hit]').dataset.path, number: document.querySelector('[data-hit-line-number]')?.textContent }`,
    )
    assert.equal(drawn.text, contentLine, 'the line is shown as text, "<b>" included')
    assert.deepEqual(drawn.marks, [`"needle-${stamp}" &`])
    assert.deepEqual(drawn.tags, ['MARK'], 'nothing of the line became markup')
    assert.equal(drawn.path, join(home, treeName, contentName))
    assert.equal(drawn.number, 'Line 2')
    await driver.actions().move({ origin: line }).perform()
    await driver.findElement(By.css('[data-search-hit] [data-action="go-to-folder"]')).click()
    await eventually('the content hit\'s folder opens', async () => (await remotePath(driver)) === join(home, treeName) && (await names(driver, 'right')).includes(contentName), 20000)
    await saveScreenshot(driver, 'dnd-after-search.png')

    // Back home for the drags.
    await driver.findElement(By.css(`[data-pane="right"] [data-segment-path="${home}"]`)).click()
    await eventually('home again', async () => (await remotePath(driver)) === home && (await names(driver, 'right')).includes(targetName), 20000)

    // At the top left of the screen: GTK reports the pointer of a drag in screen coordinates here
    // once the window manager has moved the window, so the window sits where both agree.
    const id = await windowId()
    await tool('xdotool', 'windowmove', id, '0', '0')
    const win = await eventually('the window at the top left', async () => {
      const g = await geometry(id)
      return g.x === 0 && g.y === 0 ? g : null
    })
    const onScreen = (p) => ({ x: win.x + p.x, y: win.y + p.y })

    // ---- a local file dragged onto a remote folder row ----
    const from = onScreen(await rowCentre(driver, 'left', dragName))
    const to = onScreen(await rowCentre(driver, 'right', targetName))
    const uploaded = join(home, targetName, dragName)
    await eventually('the dragged file lands in the folder on the server', async () => {
      if (existsSync(uploaded) && readFileSync(uploaded, 'utf8') === dragContent) return true
      if (!existsSync(uploaded)) await pointerDrag(from, to)
      await sleep(1500)
      return existsSync(uploaded) && readFileSync(uploaded, 'utf8') === dragContent
    }, 60000, 0)
    made.unshift(uploaded)
    assert.equal(existsSync(join(home, dragName)), false, 'nothing went to the pane\'s own folder')
    assert.equal(readFileSync(join(localHome, dragName), 'utf8'), dragContent, 'the local file stays')

    // ---- a file dragged in from another program onto the right pane ----
    source = spawn(sourceProgram, [join(desktopDir, desktopName)], { stdio: ['ignore', 'pipe', 'inherit'] })
    let sourceOutput = ''
    source.stdout.on('data', (chunk) => (sourceOutput += chunk))
    await eventually('the drag source shows', () => sourceOutput.includes('ready'), 15000)
    const sourceId = await eventually('the drag source window', async () => {
      const ids = (await tool('xdotool', 'search', '--onlyvisible', '--name', '^velmoxia-drag-source$')).trim().split(/\s+/)
      return ids[0] || null
    })
    const sourceWin = await geometry(sourceId)
    const grab = { x: sourceWin.x + Math.round(sourceWin.width / 2), y: sourceWin.y + Math.round(sourceWin.height / 2) }
    const drop = onScreen(await paneSpot(driver, 'right'))
    await eventually('the dropped file is uploaded to the right pane\'s folder', async () => {
      if (existsSync(remoteDesktopCopy) && readFileSync(remoteDesktopCopy, 'utf8') === desktopContent) return true
      if (!existsSync(remoteDesktopCopy)) await pointerDrag(grab, drop)
      await sleep(2000)
      return existsSync(remoteDesktopCopy) && readFileSync(remoteDesktopCopy, 'utf8') === desktopContent
    }, 60000, 0)
    await eventually('the source saw its drop taken', () => sourceOutput.includes('drag-end 1'), 10000)
    await eventually('the right pane shows the upload', async () => (await names(driver, 'right')).includes(desktopName), 20000)
    assert.equal(await page(driver, "return location.protocol + '//' + location.host"), 'app://localhost', 'the view still shows the page')
    await saveScreenshot(driver, 'dnd-end.png')
  } finally {
    if (source) source.kill('SIGTERM')
    if (driver) await saveScreenshot(driver, 'dnd-final.png').catch(() => {})
    if (driver) await driver.executeScript('localStorage.clear()').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    for (const path of made) rmSync(path, { recursive: true, force: true })
    rmSync(join(localHome, dragName), { force: true })
    rmSync(desktopDir, { recursive: true, force: true })
  }
})
