// The Settings dialog in the real window: opened from the title bar and by its shortcut, its tabs,
// the installed-font list from the real fc-list, settings that outlive a restart (a theme, a font
// size, a recorded shortcut), the About links reaching the desktop opener, not the web view, and an
// open terminal following a new font size as far as the server's PTY.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { Key } from 'selenium-webdriver'
import { OPENED_LOG, eventually, invoke, saveScreenshot, startApp, stopApp } from './support.mjs'
import { startSshd, sshdUnavailableReason } from './sshd.mjs'
import { connectTerminal, lines } from './terminal_page.mjs'

let driver

// Local storage outlives the program: each test leaves the defaults for the next tests.
async function finish() {
  await driver
    ?.executeScript(
      "['velmoxia_theme_id', 'velmoxia_keymaps', 'velmoxia_terminal_font_size', 'velmoxia_active_tab'].forEach((k) => localStorage.removeItem(k))",
    )
    .catch(() => {})
  await stopApp(driver)
  driver = null
}

const script = (text, ...args) => driver.executeScript(text, ...args)
const isOpen = () => script("return !!document.querySelector('[data-dialog=\"settings\"]')")
const shownTab = () => script("return document.querySelector('[data-settings-tab].font-semibold')?.dataset.settingsTab ?? null")
const activeView = () => script("return document.querySelector('[data-active-view]').dataset.activeView")
const rootClasses = () => script('return [...document.documentElement.classList].sort().join()')
const click = async (css) => (await driver.findElement({ css })).click()

async function showTab(id) {
  await click(`[data-settings-tab="${id}"]`)
  await eventually(`the ${id} tab shows`, async () => (await script(`return !!document.querySelector('[data-tab-body="${id}"]')`)) && (await shownTab()) === id)
}

async function closeWithEscape() {
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  await eventually('Settings closes', async () => !(await isOpen()))
}

test('Settings: tabs, the system fonts, a recorded shortcut and links, kept across a restart', async () => {
  driver = await startApp()
  try {
    // The title bar's button opens the dialog; the first opening of a run shows Transfers.
    await click('[data-action="settings"]')
    await eventually('Settings opens', isOpen)
    assert.equal(await shownTab(), 'transfers')

    // The installed fonts, as the native side lists them from fc-list, fill the pickers.
    const listed = await invoke(driver, 'get_system_fonts')
    assert.equal(listed.ok, true)
    const fonts = listed.value
    assert.ok(fonts.length > 0)
    await showTab('appearance')
    const picker = await eventually('the terminal picker lists the installed fonts', async () => {
      const state = await script(`
        const picker = document.querySelector('[data-font-picker="terminal"]');
        return {
          count: picker.querySelector('[data-font-count]')?.textContent ?? null,
          search: !!picker.querySelector('[data-font-search]'),
          groups: [...picker.querySelectorAll('optgroup')].map((g) => g.label),
          names: [...picker.querySelectorAll('optgroup option')].map((o) => o.value),
        };`)
      return state.names.length === fonts.length ? state : null
    })
    assert.equal(picker.count, `(${fonts.length} available)`)
    assert.equal(picker.search, fonts.length > 15)
    assert.deepEqual(
      [...picker.names].sort(),
      fonts.map((font) => font.name).sort(),
    )
    const mono = fonts.filter((font) => font.is_monospace).length
    const expectedGroups = []
    if (mono > 0) expectedGroups.push(`Monospace & Coding Fonts (${mono})`)
    if (fonts.length - mono > 0) expectedGroups.push(`All Other System Fonts (${fonts.length - mono})`)
    assert.deepEqual(picker.groups, expectedGroups)
    await saveScreenshot(driver, 'settings-fonts.png')

    // A terminal font size, moved on the slider.
    await script(`
      const slider = document.querySelector('[data-field="terminal-font-size"]');
      slider.value = '18';
      slider.dispatchEvent(new Event('input', { bubbles: true }));`)
    await eventually('the size is stored', async () => (await script("return localStorage.getItem('velmoxia_terminal_font_size')")) === '18')
    assert.equal(await script("return document.querySelector('[data-terminal-preview]').style.fontSize"), '18px')

    // A light theme: the root turns light and the page colours change.
    await showTab('themes')
    const darkBg = await script("return getComputedStyle(document.documentElement).getPropertyValue('--color-bg-app').trim()")
    await click('[data-theme-id="catppuccin-latte"]')
    await eventually('the root turns light', async () => (await rootClasses()) === 'light')
    assert.notEqual(await script("return getComputedStyle(document.documentElement).getPropertyValue('--color-bg-app').trim()"), darkBg)

    // A new shortcut for "Switch to Files", recorded from real key presses.
    await showTab('keymap')
    await click('[data-keymap-action="switchToFiles"] [data-action="record-shortcut"]')
    await eventually('recording starts', () => script("return !!document.querySelector('[data-recording-hint]')"))
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('k').keyUp(Key.ALT).keyUp(Key.CONTROL).perform()
    const caps = () => script("return [...document.querySelectorAll('[data-keymap-action=\"switchToFiles\"] kbd')].map((k) => k.textContent)")
    await eventually('the shortcut is recorded', async () => (await caps()).join('+') === 'Ctrl+Alt+K')
    assert.equal(await isOpen(), true)
    await closeWithEscape()

    // The shortcut opens Settings on the keymap tab; the About links go to the desktop opener.
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('p').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
    await eventually('Settings opens on the keymap tab', async () => (await shownTab()) === 'keymap')
    await showTab('about')
    await click('[data-link="site"]')
    await eventually('the site went to xdg-open', () => existsSync(OPENED_LOG) && readFileSync(OPENED_LOG, 'utf8').split('\n').includes('https://pelorant.dev'))
    await click('[data-link="hello@pelorant.dev"]')
    await eventually('the mail address went to xdg-open', () => readFileSync(OPENED_LOG, 'utf8').split('\n').includes('mailto:hello@pelorant.dev'))
    assert.equal(await driver.getCurrentUrl(), 'app://localhost/')
    assert.equal(await script("return !!document.querySelector('[data-link-failure]')"), false)
    await closeWithEscape()
    await stopApp(driver)
    driver = null

    // After a restart: the theme, the font size and the shortcut are still there.
    driver = await startApp()
    assert.equal(await rootClasses(), 'light')
    await click('main')
    const before = await activeView()
    assert.equal(before, 'terminal')
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('k').keyUp(Key.ALT).keyUp(Key.CONTROL).perform()
    await eventually('the recorded shortcut shows the files', async () => (await activeView()) === 'sftp')
    await click('[data-action="settings"]')
    await eventually('Settings opens', isOpen)
    assert.equal(await shownTab(), 'transfers')
    await showTab('appearance')
    assert.equal(await script("return document.querySelector('[data-field=\"terminal-font-size\"]').value"), '18')
    await closeWithEscape()
  } finally {
    await finish()
  }
})

test('an open terminal follows the font size chosen in Settings, down to the PTY on the server', async (t) => {
  const reason = sshdUnavailableReason()
  if (reason) {
    t.skip(`no test sshd: ${reason}`)
    return
  }
  const sshd = await startSshd()
  try {
    driver = await startApp()
    const id = await connectTerminal(driver, sshd)
    const input = `[data-terminal-for="${id}"] textarea.xterm-helper-textarea`
    // The server's idea of the terminal size, printed after a marker the echoed command line lacks.
    const ptySize = async (mark) => {
      await (await driver.findElement({ css: input })).sendKeys(`echo ${mark}:$(stty size)`, Key.ENTER)
      const line = await eventually(`the size after ${mark} shows`, async () =>
        (await lines(driver, id))?.map((text) => text.trim()).find((text) => new RegExp(`^${mark}:\\d+ \\d+$`).test(text)),
      15000)
      const [rows, cols] = line.slice(mark.length + 1).split(' ').map(Number)
      return { rows, cols }
    }
    const before = await ptySize('small')

    await click('[data-action="settings"]')
    await eventually('Settings opens', isOpen)
    await showTab('appearance')
    const size = await script("return Number(document.querySelector('[data-field=\"terminal-font-size\"]').value)")
    const chosen = size >= 20 ? 11 : 22
    await script(`
      const slider = document.querySelector('[data-field="terminal-font-size"]');
      slider.value = String(arguments[0]);
      slider.dispatchEvent(new Event('input', { bubbles: true }));`, chosen)
    await closeWithEscape()

    const after = await eventually('the PTY size changes', async () => {
      const now = await ptySize(`m${Date.now()}`)
      return now.cols !== before.cols ? now : null
    }, 30000, 500)
    if (chosen > size) assert.ok(after.cols < before.cols && after.rows < before.rows, `${JSON.stringify(before)} -> ${JSON.stringify(after)}`)
    else assert.ok(after.cols > before.cols && after.rows > before.rows, `${JSON.stringify(before)} -> ${JSON.stringify(after)}`)
  } finally {
    await finish()
    await sshd.stop()
  }
})
