// Connecting the program to the test sshd the way every browser test starts.
import { By } from 'selenium-webdriver'
import { eventually } from './support.mjs'

// Connects the program's page to `sshd` with its password through the `ssh` store, accepts the new
// host key in its prompt and answers the session id; throws with the connect error otherwise.
export async function connectToSshd(driver, sshd) {
  await driver.executeScript(
    `window.__e2eConnected = null
     document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('ssh').connect(arguments[0]).then(
       (id) => (window.__e2eConnected = { ok: true, id }), (error) => (window.__e2eConnected = { ok: false, error: String(error && error.message || error) }))`,
    { host: sshd.host, port: sshd.port, username: sshd.user, auth: { type: 'Password', value: sshd.password } },
  )
  const accept = await eventually('the host-key prompt', async () => (await driver.findElements(By.css('[data-host-key-action="accept"]')))[0] ?? null, 15000)
  await accept.click()
  const connected = await eventually('the connect answers', () => driver.executeScript('return window.__e2eConnected'), 15000)
  if (!connected.ok) throw new Error(`connect failed: ${connected.error}`)
  return connected.id
}
