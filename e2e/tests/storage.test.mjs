// The page's local storage is kept on disk across runs of the program.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { startApp, stopApp } from './support.mjs'

test('local storage survives a restart of the program', async () => {
  const value = `kept-${Date.now()}`
  let driver = await startApp()
  try {
    await driver.executeScript(`localStorage.setItem('velmoxia_e2e_probe', '${value}')`)
  } finally {
    await stopApp(driver)
  }
  driver = await startApp()
  try {
    assert.equal(await driver.executeScript("return localStorage.getItem('velmoxia_e2e_probe')"), value)
  } finally {
    await stopApp(driver)
  }
})
