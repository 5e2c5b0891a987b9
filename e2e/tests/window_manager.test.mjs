// Maximize, move and resize through the window manager, as the page's controls ask for them.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { eventually, geometry, property, sleep, startApp, stopApp, tool, windowId, withBridge } from './support.mjs'

let driver
let id

before(async () => {
  driver = await startApp()
  id = await windowId()
})

after(async () => stopApp(driver))

const maximizedOnX = async () => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(await property(id, '_NET_WM_STATE')) &&
  /_NET_WM_STATE_MAXIMIZED_VERT/.test(await property(id, '_NET_WM_STATE'))

test('the Maximize button toggles _NET_WM_STATE and the page follows the resize notification', async () => {
  // Count the notifications the page receives through the bridge.
  await withBridge(driver, `async (bridge) => {
    window.__resized = []
    await bridge.listen('window:resized', (e) => window.__resized.push(e))
  }`)
  const button = await driver.findElement({ css: '[data-window-control="maximize"]' })
  assert.equal(await button.getAttribute('title'), 'Maximize')
  await button.click()
  await eventually('the window is maximized', maximizedOnX)
  await eventually('the button offers Restore', async () => (await button.getAttribute('title')) === 'Restore')
  const seen = await driver.executeScript('return window.__resized')
  assert.ok(seen.length > 0, 'no resize notification')
  assert.equal(seen[0].event, 'window:resized')
  assert.ok(seen.some((e) => e.payload.width === 1920), JSON.stringify(seen))

  await button.click()
  await eventually('the window is restored', async () => !(await maximizedOnX()))
  await eventually('the button offers Maximize', async () => (await button.getAttribute('title')) === 'Maximize')
  const g = await geometry(id)
  assert.deepEqual({ width: g.width, height: g.height }, { width: 1440, height: 900 })
})

test('a press on the title bar moves the window with the pointer', async () => {
  const before = await geometry(id)
  const startX = before.x + 700
  const startY = before.y + 20
  await tool('xdotool', 'mousemove', '--sync', String(startX), String(startY))
  await tool('xdotool', 'mousedown', '1')
  await sleep(300)
  for (let step = 1; step <= 10; step++) {
    await tool('xdotool', 'mousemove', '--sync', String(startX - 10 * step), String(startY + 10 * step))
    await sleep(30)
  }
  await tool('xdotool', 'mouseup', '1')
  // The window manager follows the pointer from the press on; the first motion may be folded into
  // the start of the move, so allow for one step.
  await eventually('the window moved with the pointer', async () => {
    const g = await geometry(id)
    return Math.abs(g.x - (before.x - 100)) <= 10 && Math.abs(g.y - (before.y + 100)) <= 10 &&
      g.width === before.width && g.height === before.height
  }, 5000)
})

test('a press held on an edge resizes the window from that edge', async () => {
  // Room below and to the right of the corner, wherever the previous test left the window.
  await tool('xdotool', 'windowmove', '--sync', id, '100', '50')
  await eventually('the window is at 100,50', async () => {
    const g = await geometry(id)
    return g.x === 100 && g.y === 50
  })
  const before = await geometry(id)
  const x = before.x + before.width - 2
  const y = before.y + before.height - 2
  await tool('xdotool', 'mousemove', '--sync', String(x), String(y))
  await tool('xdotool', 'mousedown', '1')
  await sleep(200)
  const started = await withBridge(driver, `async (bridge) => bridge.invoke('plugin:window|start_resize_dragging', { direction: 'SouthEast' })`)
  assert.deepEqual(started, { ok: true, value: null })
  for (let step = 1; step <= 10; step++) {
    await tool('xdotool', 'mousemove', '--sync', String(x + 10 * step), String(y + 5 * step))
    await sleep(30)
  }
  await tool('xdotool', 'mouseup', '1')
  await eventually('the window grew from its bottom-right corner', async () => {
    const g = await geometry(id)
    return Math.abs(g.width - (before.width + 100)) <= 10 && Math.abs(g.height - (before.height + 50)) <= 10 &&
      g.x === before.x && g.y === before.y
  }, 5000)
  const unknown = await withBridge(driver, `async (bridge) => bridge.invoke('plugin:window|start_resize_dragging', { direction: 'Up' })`)
  assert.deepEqual(unknown, { ok: false, error: 'unknown resize direction: Up' })
})

test('Minimize iconifies the window', async () => {
  // Clicked from a script that returns at once: WebDriver's own element click waits for the page to
  // draw after the input, and an iconified window may never draw again while it stays hidden.
  await driver.executeScript(`setTimeout(() => document.querySelector('[data-window-control="minimize"]').click(), 0)`)
  await eventually('the window is hidden', async () => /_NET_WM_STATE_HIDDEN/.test(await property(id, '_NET_WM_STATE')))
})
