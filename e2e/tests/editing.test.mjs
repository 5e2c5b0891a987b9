// Editing against a real sshd: a remote file opened in the built-in editor, changed and saved with
// Ctrl+S and with Vim's ":w", lands on the server; the preview window shows a PNG, and an SVG that
// holds scripts only as a picture: with every message the page sends to the native side recorded,
// none is sent by the SVG's scripts and the file they would create never appears.
import { test } from 'node:test'
import { execFileSync } from 'node:child_process'
import { chownSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { crc32, deflateSync } from 'node:zlib'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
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
const names = (driver, side) => page(driver, 'return window.__e2e.names(arguments[0])', side)

function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5]
}

// A real PNG of the given size (grey pixels), built by hand.
function png(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(data.length, 0)
    head.write(type, 4, 'ascii')
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'ascii'), data])), 0)
    return Buffer.concat([head, data, crc])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8 // bit depth
  header[9] = 0 // greyscale
  const rows = Buffer.alloc((width + 1) * height, 0x80)
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// An SVG whose scripts would call the native side through every door a page script has.
const hostileSvg = (marker) => `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" onload="top.__svgRan = 'onload'">
  <rect width="40" height="30" fill="#0a0"/>
  <script><![CDATA[
    const call = JSON.stringify({ id: 987654, cmd: 'sftp_create_remote_file', args: { sessionId: 'x', path: '${marker}' } })
    try { top.__VELMOXIA_IPC__.post(call) } catch (e) {}
    try { window.webkit.messageHandlers.velmoxia.postMessage('svg-script ' + call) } catch (e) {}
    try { top.__svgRan = 'script' } catch (e) {}
  ]]></script>
</svg>`

test('editing and previewing remote files', async (t) => {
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
  const make = (name, content) => {
    const path = join(home, name)
    writeFileSync(path, content)
    chownSync(path, uid, gid)
    made.push(path)
    return path
  }
  const notes = make('e2e-edit-notes.txt', 'first line\nsecond line\n')
  make('e2e-picture.png', png(23, 17))
  make('e2e-hostile.svg', hostileSvg(join(home, 'e2e-svg-script-ran')))
  const marker = join(home, 'e2e-svg-script-ran')
  made.push(marker)

  let driver
  try {
    driver = await startApp()
    await connectToSshd(driver, sshd)
    await driver.findElement(By.css('[data-view="sftp"]')).click()
    await eventually('the right pane lists the fixtures', async () => (await names(driver, 'right')).includes('e2e-edit-notes.txt'), 20000)

    // ---- the built-in editor ----
    // The row, scrolled into the middle of the pane: the account's home may hold more entries than
    // the pane shows, and a row under its lower edge cannot be clicked.
    const rowOf = (name) =>
      eventually(`the row ${name}`, async () => {
        for (const row of await driver.findElements(By.css('[data-pane="right"] [data-row="entry"]'))) {
          if ((await row.findElement(By.css('[data-cell="name"]')).getAttribute('title')) !== name) continue
          await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", row)
          await sleep(200)
          // The list draws only the rows in view: after the scroll this element may show another entry.
          const shown = await row.findElement(By.css('[data-cell="name"]')).getAttribute('title')
          return shown === name ? row : null
        }
        return null
      })
    await eventually('the editor opens', async () => {
      if ((await driver.findElements(By.css('[data-dialog="editor"]'))).length > 0) return true
      await driver.actions().doubleClick(await rowOf('e2e-edit-notes.txt')).perform()
      await sleep(1000)
      return (await driver.findElements(By.css('[data-dialog="editor"]'))).length > 0
    }, 20000, 0)
    const content = () => page(driver, "const c = document.querySelector('[data-dialog=\"editor\"] .cm-content'); return c ? c.innerText : null")
    await eventually('the file text shows', async () => (await content())?.includes('second line'), 15000)
    assert.equal(await driver.findElement(By.css('[data-language]')).getText(), 'Plain Text')
    // Vim bindings are on by default: "i" enters insert mode, Escape leaves it.
    assert.equal(await page(driver, "return window.__e2e.store('settings').editorVimMode"), true)
    await driver.findElement(By.css('[data-dialog="editor"] .cm-content')).click()
    await driver.actions().sendKeys('gg0i').perform()
    await eventually('insert mode', async () => (await driver.findElement(By.css('[data-vim-mode]')).getText()) === '-- INSERT --')
    await driver.actions().sendKeys('edited in e2e: ').perform()
    await eventually('the change marks the file unsaved', async () => (await driver.findElements(By.css('[data-unsaved]'))).length > 0)
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform()
    await eventually('Ctrl+S writes the server file', () => readFileSync(notes, 'utf8') === 'edited in e2e: first line\nsecond line\n', 15000)
    await eventually('the editor says saved', async () => (await driver.findElements(By.css('[data-saved]'))).length > 0)

    // ":w" from normal mode.
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await eventually('normal mode', async () => (await driver.findElement(By.css('[data-vim-mode]')).getText()) === '-- NORMAL --')
    await driver.actions().sendKeys('Gi', 'third line', Key.ESCAPE).perform()
    await eventually('unsaved again', async () => (await driver.findElements(By.css('[data-unsaved]'))).length > 0)
    await driver.actions().sendKeys(':w', Key.ENTER).perform()
    await eventually(':w writes the server file', () => readFileSync(notes, 'utf8') === 'edited in e2e: first line\nsecond line\nthird line', 15000)
    await saveScreenshot(driver, 'editing-editor.png')
    // ":q" closes (nothing unsaved).
    await driver.actions().sendKeys(':q', Key.ENTER).perform()
    await eventually('the editor closes', async () => (await driver.findElements(By.css('[data-dialog="editor"]'))).length === 0)

    // ---- the preview: a PNG ----
    await (await rowOf('e2e-picture.png')).click()
    await driver.actions().sendKeys(Key.SPACE).perform()
    await eventually('the PNG shows at its own size', async () => {
      const line = await driver.findElements(By.css('[data-dialog="quick-look"] [data-preview-line]'))
      return line[0] && (await line[0].getText()).includes('23 × 17 px')
    }, 15000)
    assert.equal(await driver.findElement(By.css('[data-preview-label]')).getText(), 'PNG Image')
    assert.match(await driver.findElement(By.css('[data-preview-image]')).getAttribute('src'), /^blob:app:\/\/localhost\//)
    await saveScreenshot(driver, 'editing-quicklook-png.png')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await eventually('Escape closes the preview', async () => (await driver.findElements(By.css('[data-dialog="quick-look"]'))).length === 0)

    // ---- the preview: an SVG with scripts, every message to the native side recorded ----
    await page(
      driver,
      `window.__posted = []
       const handler = window.webkit.messageHandlers.velmoxia
       const post = handler.postMessage.bind(handler)
       handler.postMessage = (message) => { window.__posted.push(String(message)); return post(message) }`,
    )
    // The recording sees the page's own calls.
    await page(driver, "return window.__e2e.store('sftp').checkSessionHealth(window.__e2e.store('ssh').activeSessionId)")
    await eventually('the recording works', async () => (await page(driver, 'return window.__posted.length')) > 0)
    await page(driver, 'window.__posted = []')
    await (await rowOf('e2e-hostile.svg')).click()
    await driver.actions().sendKeys(Key.SPACE).perform()
    await eventually('the SVG shows as a picture', async () => {
      const line = await driver.findElements(By.css('[data-dialog="quick-look"] [data-preview-line]'))
      return line[0] && (await line[0].getText()).includes('40 × 30 px')
    }, 15000)
    assert.equal(await driver.findElement(By.css('[data-preview-label]')).getText(), 'SVG Vector')
    assert.equal(await driver.findElement(By.css('[data-preview-image]')).getTagName(), 'img')
    await sleep(1500)
    const posted = await page(driver, 'return window.__posted')
    const calls = posted.map((m) => {
      try {
        return JSON.parse(m.slice(m.indexOf('{')))
      } catch {
        return { cmd: m }
      }
    })
    // The preview's own read of the file is there; beside it only what the page sends on its own
    // (the health check's ping, a listing), and nothing the SVG's scripts would have sent.
    assert.ok(calls.some((c) => c.cmd === 'sftp_read_file_text' && c.args?.path?.endsWith('/e2e-hostile.svg')), `no read recorded: ${JSON.stringify(posted)}`)
    const own = new Set(['sftp_read_file_text', 'sftp_ping', 'sftp_list_remote'])
    assert.deepEqual(calls.filter((c) => !own.has(c.cmd)), [], `unexpected messages: ${JSON.stringify(posted)}`)
    assert.ok(!posted.some((m) => m.includes('svg-script') || m.includes('987654') || m.includes('e2e-svg-script-ran')), 'a message came from the SVG')
    assert.equal(await page(driver, 'return window.__svgRan ?? null'), null)
    assert.equal(existsSync(marker), false)
    await saveScreenshot(driver, 'editing-quicklook-svg.png')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
  } finally {
    if (driver) await saveScreenshot(driver, 'editing-end.png').catch(() => {})
    if (driver) await driver.executeScript('localStorage.clear()').catch(() => {})
    await stopApp(driver)
    await sshd.stop()
    for (const path of made) rmSync(path, { force: true })
  }
})
