// Commands and events through the page's own bridge, and what the window lets the page do.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { OPENED_LOG, eventually, invoke, startApp, stopApp, withBridge } from './support.mjs'

let driver

before(async () => {
  driver = await startApp()
})

after(async () => stopApp(driver))

test('an unknown command is rejected with "Command nope not found"', async () => {
  assert.deepEqual(await invoke(driver, 'nope'), { ok: false, error: 'Command nope not found' })
  assert.deepEqual(await invoke(driver, ' exit_app'), { ok: false, error: 'Command  exit_app not found' })
})

test('ssh_list_sessions reaches its handler through the dispatcher', async () => {
  // A fresh process has no session.
  assert.deepEqual(await invoke(driver, 'ssh_list_sessions'), { ok: true, value: [] })
})

test('the shell refuses operations the permission table does not grant, naming them', async () => {
  const refused = await invoke(driver, 'plugin:window|set_title', { title: 'x' })
  assert.equal(refused.ok, false)
  assert.match(refused.error, /^plugin:window\|set_title not allowed/)
  const logging = await invoke(driver, 'plugin:log|log', { message: 'x' })
  assert.match(logging.error, /^plugin:log\|log not allowed/)
  assert.deepEqual(await invoke(driver, 'plugin:window|is_maximized'), { ok: true, value: false })
})

test('replies keep the order of the requests that were answered at once', async () => {
  const outcome = await withBridge(
    driver,
    `async (bridge) => {
       const order = []
       const calls = []
       for (let i = 0; i < 50; i++) calls.push(bridge.invoke(i % 2 ? 'nope' : 'plugin:window|is_maximized').then(() => order.push(i), () => order.push(i)))
       await Promise.all(calls)
       return order
     }`,
  )
  assert.deepEqual(outcome.value, [...Array(50).keys()])
})

test('the bridge is injected only into the top frame', async () => {
  const inFrame = await driver.executeAsyncScript(`
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.src = '/index.html';  // our own page: only the top-frame rule keeps the bridge out
    frame.onload = () => { done(typeof frame.contentWindow.__VELMOXIA_IPC__); frame.remove(); };
    document.body.appendChild(frame);`)
  assert.equal(inFrame, 'undefined')
})

test('an outside address goes to the desktop opener and the view stays on the page', async () => {
  await driver.executeScript("location.href = 'https://example.invalid/docs?q=1'")
  await eventually('xdg-open was started', () => existsSync(OPENED_LOG) && readFileSync(OPENED_LOG, 'utf8').includes('https://example.invalid/docs?q=1'))
  // A link that opens a new window, clicked as a user would (scripts may not open windows).
  await driver.executeScript(`
    const a = document.createElement('a');
    a.id = 'outside-link'; a.href = 'mailto:someone@example.invalid'; a.target = '_blank'; a.textContent = 'mail';
    a.style.cssText = 'position:fixed;left:100px;top:100px;z-index:100';
    document.body.appendChild(a);`)
  await driver.findElement({ css: '#outside-link' }).click()
  await eventually('mailto went to xdg-open', () => readFileSync(OPENED_LOG, 'utf8').includes('mailto:someone@example.invalid'))
  assert.equal(await driver.getCurrentUrl(), 'app://localhost/')
  assert.equal(await driver.executeScript('return !!window.__VELMOXIA_IPC__'), true)
  assert.doesNotMatch(readFileSync(OPENED_LOG, 'utf8'), /JSC_forceRAMSize/, 'the web engine setting reached xdg-open')
})

test('a download started by the page is saved to the Downloads folder', async () => {
  const target = join(process.env.HOME, 'Downloads', 'velmoxia-theme.json')
  await driver.executeScript(`
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['{"name":"e2e"}'], { type: 'application/json' }));
    a.download = 'velmoxia-theme.json';
    document.body.appendChild(a);
    a.click();
    a.remove();`)
  await eventually('the download is saved', () => existsSync(target) && readFileSync(target, 'utf8') === '{"name":"e2e"}')
})

test('large answers arrive whole, and the calls after them are still answered', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'velmoxia-e2e-large-'))
  try {
    // Over a megabyte of the characters the batch string escapes, and UTF-8.
    const line = `it's a \\ back"slash \u2028 sep \u2029 ünïcödé 日本 \r\n`
    const text = line.repeat(Math.ceil(1_200_000 / line.length))
    const bytes = randomBytes(400_000)
    writeFileSync(join(dir, 'big.txt'), text)
    writeFileSync(join(dir, 'big.bin'), bytes)
    const outcome = await withBridge(
      driver,
      `async (bridge, dir) => {
         const [text, bytes, sessions] = await Promise.all([
           bridge.invoke('sftp_read_local_file_text', { path: dir + '/big.txt' }),
           bridge.invoke('sftp_read_local_file_binary', { path: dir + '/big.bin' }),
           bridge.invoke('ssh_list_sessions'),
         ])
         let head = ''
         for (let i = 0; i < 50000; i++) head += String.fromCharCode(bytes[i])
         return { text, bytes: btoa(head) + '|' + bytes.length, sessions }
       }`,
      dir,
    )
    assert.equal(outcome.ok, true, outcome.error)
    assert.equal(outcome.value.text, text)
    assert.equal(outcome.value.bytes, `${bytes.subarray(0, 50000).toString('base64')}|${bytes.length}`)
    assert.deepEqual(outcome.value.sessions, [])
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
})
