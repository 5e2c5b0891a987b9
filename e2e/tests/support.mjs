// Helpers of the end-to-end tests: starting the program through WebKitWebDriver, calling the page's
// own bridge, and reading the X window the way the desktop sees it.
import { execFile } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { Builder } from 'selenium-webdriver'

const run = promisify(execFile)

export const PROGRAM = required('VELMOXIA_PROGRAM')
const WEBDRIVER_URL = required('VELMOXIA_WEBDRIVER_URL')
export const ARTIFACTS = required('VELMOXIA_E2E_ARTIFACTS')
export const OPENED_LOG = required('VELMOXIA_E2E_OPENED')

function required(name) {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set: run the tests through e2e/run`)
  return value
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// The middle value of `values` (the mean of the two middle ones when their count is even).
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

// Every wait is stretched by this factor (VELMOXIA_E2E_SLACK, default 3): a wait ends as soon as its
// condition holds, so the slack costs nothing when things go well and keeps a loaded machine from
// failing a test that would have passed a little later.
export const SLACK = Number(process.env.VELMOXIA_E2E_SLACK) > 0 ? Number(process.env.VELMOXIA_E2E_SLACK) : 3

// The program started last, and when its page was loaded: a failed wait says what that page showed.
let running = null

// What the page of the running program shows, in a few words: whether it was loaded anew since it
// mounted, the session tabs and terminals, the dialogs open, the alerts shown and the focused element.
async function pageState() {
  if (!running) return 'no program running'
  const state = await Promise.race([
    running.driver.executeScript(
      `const attrs = (e) => [...e.attributes].filter((a) => a.name.startsWith('data-')).map((a) => a.name + '=' + a.value).join(' ')
       const focus = document.activeElement
       return {
         loadedAt: performance.timeOrigin,
         sessions: [...document.querySelectorAll('[data-session-id]')].map((e) => e.getAttribute('data-session-id')),
         terminals: [...document.querySelectorAll('[data-terminal-session]')].map((e) => e.getAttribute('data-terminal-session')),
         dialogs: [...document.querySelectorAll('[data-dialog]')].map(attrs),
         alerts: [...document.querySelectorAll('[role=alert], [data-error]')].map((e) => e.textContent.trim().slice(0, 120)),
         focus: focus ? focus.tagName + ' ' + attrs(focus) : null,
       }`,
    ),
    sleep(5000).then(() => 'no answer within 5 s'),
  ]).catch((error) => `unreadable: ${error.message}`)
  if (typeof state === 'string') return state
  const { loadedAt, ...shown } = state
  return `${loadedAt === running.loadedAt ? 'page as mounted' : 'page LOADED ANEW since it mounted'}; ${JSON.stringify(shown)}`
}

// Polls `probe` until it returns a truthy value; fails with `what` after `timeoutMs` (times SLACK).
export async function eventually(what, probe, timeoutMs = 10000, stepMs = 100) {
  const deadline = Date.now() + timeoutMs * SLACK
  let last
  for (;;) {
    try {
      last = await probe()
      if (last) return last
    } catch (error) {
      last = error
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last)
      throw new Error(`${what} (last: ${seen}; ${await pageState()})`)
    }
    await sleep(stepMs)
  }
}

// Starts the program and waits until its page has mounted.
export async function startApp() {
  running = null
  const driver = await new Builder()
    .usingServer(WEBDRIVER_URL)
    .withCapabilities({
      browserName: 'velmoxia',
      'webkitgtk:browserOptions': { binary: PROGRAM, args: [] },
    })
    .build()
  // Generous: on a machine busy with other builds the first page load has taken over 20 s.
  await driver.manage().setTimeouts({ script: 15000, pageLoad: 60000 })
  await eventually(
    'the page mounts',
    () => driver.executeScript("return document.readyState === 'complete' && !!document.querySelector('header')"),
    60000,
  )
  running = { driver, loadedAt: await driver.executeScript('return performance.timeOrigin') }
  return driver
}

// Ends the session; the driver closes the view, the window goes, and the program ends.
export async function stopApp(driver) {
  if (!driver) return
  if (running?.driver === driver) running = null
  await Promise.race([driver.quit(), sleep(15000)])
}

// Runs `body` (the text of an async function taking the page's bridge module) in the page and
// returns its result. The bridge is imported from the very chunk the page loaded, so it is the
// instance the page itself uses.
export async function withBridge(driver, body, ...args) {
  const outcome = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const url = [...document.querySelectorAll('link[rel=modulepreload], script[type=module]')]
       .map((e) => e.href || e.src).find((u) => /\\/bridge-[^/]*\\.js$/.test(u));
     import(url)
       .then((bridge) => (${body})(bridge, ...args))
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    ...args,
  )
  return outcome
}

export async function invoke(driver, cmd, args = {}) {
  return withBridge(driver, 'async (bridge, cmd, args) => bridge.invoke(cmd, args)', cmd, args)
}

export async function tool(cmd, ...args) {
  const { stdout } = await run(cmd, args, { timeout: 10000 })
  return stdout
}

// The program's top-level X window when exactly one mapped window has its name, else null.
async function shownWindow() {
  const ids = (await tool('xdotool', 'search', '--onlyvisible', '--name', '^Velmoxia$').catch(() => '')).trim().split(/\s+/)
  return ids.length === 1 && ids[0] ? ids[0] : null
}

// The program's top-level X window.
export async function windowId() {
  return eventually('the window "Velmoxia" is mapped', shownWindow)
}

export async function geometry(id) {
  const info = await tool('xwininfo', '-id', id)
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1])
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') }
}

export async function property(id, name) {
  return (await tool('xprop', '-id', id, name)).trim()
}

// Screenshots come from the X server: what the screen shows, WebGL canvases included. (Where the
// display renders in software the web engine hands frames to the window without DMA-BUF buffers,
// and then WebDriver's own screenshot never answers.) The program's window when it is the one shown
// by that name, else the whole screen (during a drag GTK maps windows of its own).
export async function saveScreenshot(driver, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  const path = join(ARTIFACTS, name)
  await tool('import', '-window', (await shownWindow()) ?? 'root', path)
  return path
}

// A screenshot of the part of the window an element covers (CSS pixels are screen pixels here).
export async function saveElementScreenshot(driver, element, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  const path = join(ARTIFACTS, name)
  const box = await driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round)',
    element,
  )
  const [x, y, width, height] = box
  await tool('import', '-window', await windowId(), '-crop', `${width}x${height}+${x}+${y}`, '+repage', path)
  return path
}
