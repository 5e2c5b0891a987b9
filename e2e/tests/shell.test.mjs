// The application shell in the real window: its first look, themes on the real style sheet, the
// global shortcuts, and the resize edges following the window manager's maximize.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { Key } from 'selenium-webdriver'
import { eventually, property, saveScreenshot, startApp, stopApp, tool, windowId } from './support.mjs'

let driver
let id

before(async () => {
  driver = await startApp()
  id = await windowId()
})

after(async () => {
  // Local storage outlives this program: leave the default theme and view for the next tests.
  await driver?.executeScript("localStorage.removeItem('velmoxia_theme_id'); localStorage.removeItem('velmoxia_active_tab')").catch(() => {})
  await stopApp(driver)
})

const rootState = () =>
  driver.executeScript(`
    const root = document.documentElement, style = getComputedStyle(root);
    return {
      classes: [...root.classList].sort(),
      scheme: style.colorScheme,
      danger: style.getPropertyValue('--color-danger').trim(),
      bgApp: style.getPropertyValue('--color-bg-app').trim(),
    };`)

const edgeCount = () => driver.executeScript("return document.querySelectorAll('[data-resize-edge]').length")
const activeView = () => driver.executeScript("return document.querySelector('[data-active-view]').dataset.activeView")

const maximizedOnX = async () => {
  const state = await property(id, '_NET_WM_STATE')
  return /_NET_WM_STATE_MAXIMIZED_HORZ/.test(state) && /_NET_WM_STATE_MAXIMIZED_VERT/.test(state)
}

test('the shell starts in the default theme with the empty terminal panel', async () => {
  await eventually('the empty panel shows', () =>
    driver.executeScript("return document.querySelector('[data-terminal-content=\"empty\"]')?.textContent.includes('No Active SSH / FTP Session')"),
  )
  assert.deepEqual(await rootState(), { classes: ['dark'], scheme: 'dark', danger: '#f87171', bgApp: '#0b0f19' })
  assert.equal(await activeView(), 'terminal')
  // The title bar's buttons, left to right.
  const buttons = await driver.executeScript(
    "return [...document.querySelectorAll('header button')].map((b) => b.title || b.getAttribute('aria-label'))",
  )
  assert.deepEqual(buttons, [
    'SSH Terminal (Alt+1 or Ctrl+`)',
    'SFTP / FTP Browser (Alt+2 or Ctrl+`)',
    'Open Settings',
    'Open Connection Manager',
    'Minimize',
    'Maximize',
    'Close',
  ])
  await saveScreenshot(driver, 'shell-default.png')
})

test('choosing "catppuccin-latte" makes the page light, with its red as the danger colour', async () => {
  await driver.findElement({ css: '[data-action="settings"]' }).click()
  await driver.findElement({ css: '[data-settings-tab="themes"]' }).click()
  await driver.findElement({ css: '[data-theme-id="catppuccin-latte"]' }).click()
  await eventually('the root turns light', async () => (await rootState()).classes.join() === 'light')
  assert.deepEqual(await rootState(), { classes: ['light'], scheme: 'light', danger: '#d20f39', bgApp: '#eff1f5' })
  assert.equal(await driver.executeScript("return localStorage.getItem('velmoxia_theme_id')"), 'catppuccin-latte')

  // A pale file-icon colour, written in upper case, is drawn darker on a light theme only.
  const iconStroke = () =>
    driver.executeScript(`
      let svg = document.getElementById('e2e-icon');
      if (!svg) {
        document.body.insertAdjacentHTML('beforeend',
          '<svg id="e2e-icon" width="10" height="10"><path id="e2e-path" d="M0 0h10" stroke="#CDD6F4"/></svg>');
      }
      return getComputedStyle(document.getElementById('e2e-path')).stroke;`)
  assert.equal(await iconStroke(), 'rgb(76, 79, 105)')

  await driver.findElement({ css: '[data-theme-id="default"]' }).click()
  await eventually('the root turns dark again', async () => (await rootState()).classes.join() === 'dark')
  assert.equal(await iconStroke(), 'rgb(205, 214, 244)')
  // Escape closes the dialog.
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  await eventually('the dialog closes', async () => !(await driver.executeScript("return !!document.querySelector('[data-dialog=\"settings\"]')")))
})

test('the global shortcuts switch the view', async () => {
  await driver.findElement({ css: 'main' }).click()
  await driver.actions().keyDown(Key.ALT).sendKeys('2').keyUp(Key.ALT).perform()
  await eventually('the file browser shows', async () => (await activeView()) === 'sftp')
  await driver.actions().keyDown(Key.CONTROL).sendKeys('`').keyUp(Key.CONTROL).perform()
  await eventually('the terminal view shows again', async () => (await activeView()) === 'terminal')
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('p').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
  await eventually('Settings opens on the keymap tab', () =>
    driver.executeScript("return document.querySelector('[data-settings-tab=\"keymap\"]')?.classList.contains('font-semibold')"),
  )
  await driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform()
  await eventually('Settings closes', async () => !(await driver.executeScript("return !!document.querySelector('[data-dialog=\"settings\"]')")))
})

test('Maximize hides the resize edges, Restore brings them back', async () => {
  assert.equal(await edgeCount(), 8)
  const button = await driver.findElement({ css: '[data-window-control="maximize"]' })
  await button.click()
  await eventually('the window is maximized', maximizedOnX)
  await eventually('the edges are gone', async () => (await edgeCount()) === 0)
  assert.equal(await button.getAttribute('title'), 'Restore')
  await saveScreenshot(driver, 'shell-maximized.png')
  await button.click()
  await eventually('the window is restored', async () => !(await maximizedOnX()))
  await eventually('the edges are back', async () => (await edgeCount()) === 8)
  assert.equal(await button.getAttribute('title'), 'Maximize')
})

test('a maximize by the window manager is followed too', async () => {
  await tool('wmctrl', '-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz')
  await eventually('the edges are gone', async () => (await edgeCount()) === 0)
  assert.equal(await driver.findElement({ css: '[data-window-control="maximize"]' }).getAttribute('title'), 'Restore')
  await tool('wmctrl', '-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz')
  await eventually('the edges are back', async () => (await edgeCount()) === 8)
})
