// The window as the desktop sees it, and the page inside it.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { geometry, property, saveScreenshot, startApp, stopApp, tool, windowId } from './support.mjs'

let driver
let id

before(async () => {
  driver = await startApp()
  id = await windowId()
})

after(async () => stopApp(driver))

test('the window is titled "Velmoxia" and the page cannot retitle it', async () => {
  assert.match(await property(id, 'WM_NAME'), /= "Velmoxia"$/)
  await driver.executeScript("document.title = 'Something else'")
  await new Promise((resolve) => setTimeout(resolve, 300))
  assert.match(await property(id, '_NET_WM_NAME'), /= "Velmoxia"$/)
})

test('the window opens 1440x900, centred on the 1920x1080 screen, without decorations', async () => {
  const g = await geometry(id)
  assert.deepEqual({ width: g.width, height: g.height }, { width: 1440, height: 900 })
  assert.deepEqual({ x: g.x, y: g.y }, { x: (1920 - 1440) / 2, y: (1080 - 900) / 2 })
  // Motif hints: flags 0x2 (decorations given), decorations 0 (none); the window manager draws no frame.
  assert.match(await property(id, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/)
  assert.match(await property(id, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0$/)
})

test('the window carries the 128x128 icon', async () => {
  const icon = await property(id, '_NET_WM_ICON')
  assert.match(icon, /Icon \(128 x 128\)/)
})

test('the window cannot be made smaller than 950x600', async () => {
  assert.match(await property(id, 'WM_NORMAL_HINTS'), /program specified minimum size: 950 by 600/)
  await tool('xdotool', 'windowsize', '--sync', id, '400', '300').catch(() => {})
  const g = await geometry(id)
  assert.ok(g.width >= 950 && g.height >= 600, `shrunk to ${g.width}x${g.height}`)
  await tool('xdotool', 'windowsize', id, '1440', '900')
})

test('the page is served from the program and mounted', async () => {
  assert.equal(await driver.getCurrentUrl(), 'app://localhost/')
  // The title bar's logo names the product once the shell has mounted.
  const logo = await driver.executeScript("return document.querySelector('header img')?.alt ?? null")
  assert.equal(logo, 'Velmoxia')
  const icon = await driver.executeAsyncScript(`
    const done = arguments[0];
    fetch('/icons/128x128.png').then(async (r) => done([r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength]));`)
  assert.equal(icon[0], 200)
  assert.equal(icon[1], 'image/png')
  assert.ok(icon[2] > 1000)
  await saveScreenshot(driver, 'page.png')
})
