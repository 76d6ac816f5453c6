// The page as the macOS program shows it (the browser says it runs on a Mac), with the
// stand-in shell answering as the macOS core would: the Accessibility recovery panel and
// the Apple Shortcut picker.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { calls, lastLayout, openPage, SHOTS } from './harness.mjs'

const BUNDLE_ID = 'com.nordwyn.ostrel.app.with.a.long.suffix'
const EXEC = '/Applications/Ostrel Companion.app/Contents/MacOS/ostrel-companion'
const APP = '/Applications/Ostrel Companion.app'
const diagnostics = (extra) => ({
  trusted: false, bundleIdentifier: BUNDLE_ID, executablePath: EXEC, appBundlePath: APP, isPackagedApp: true, recommendedAction: 'remove_stale_entry', ...extra,
})
const count = (page, name) => page.evaluate((n) => window.__testBridge.calls.filter((c) => c.name === n).length, name)
const answer = (page, name, value) => page.evaluate(([n, v]) => (window.__testBridge.answers[n] = v), [name, value])
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText())
/** Resolves once every promise already settled has run its callbacks: the page's answer to a command it is awaiting has landed. */
const settled = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)))

describe('macOS: Accessibility permission', () => {
  test('the recovery panel copies, requests and opens settings; granted, it gives way to the settings line', async () => {
    const { page, problems, close } = await openPage({ mac: true, answers: { get_input_permission_diagnostics: diagnostics(), request_input_permission: false } })
    try {
      await page.locator('[data-testid=permission-banner]').click()
      const panel = page.locator('[data-testid=permission-panel]')
      await panel.waitFor()
      await page.locator('[data-group=permissions].active').waitFor()

      // 41 characters: the last 31 after an ellipsis; the copy is whole.
      const bundle = panel.locator('[data-testid=bundle-id]')
      assert.equal(await bundle.innerText(), `…${BUNDLE_ID.slice(-31)}`)
      await bundle.click()
      await bundle.filter({ hasText: 'Copied' }).waitFor()
      assert.equal(await clipboard(page), BUNDLE_ID)
      assert.match(await panel.locator('[data-testid=permission-advice]').innerText(), /^An older build .* add this app again\. After changing the list, quit and reopen the app\.$/)
      assert.deepEqual(await panel.locator('[data-testid=path-tile] [data-testid=path-value]').allInnerTexts(), [EXEC, APP])
      await panel.locator('[data-testid=path-tile]').first().click()
      await page.waitForFunction((p) => navigator.clipboard.readText().then((t) => t === p), EXEC)
      await page.screenshot({ path: join(SHOTS, 'permission-panel-mac.png') })

      // The request is followed by a check.
      await panel.locator('[data-testid=request-permission]').click()
      await page.waitForFunction(() => {
        const names = window.__testBridge.calls.map((c) => c.name)
        const asked = names.lastIndexOf('request_input_permission')
        return asked >= 0 && names.lastIndexOf('get_input_permission_diagnostics') > asked
      })
      await panel.locator('[data-testid=open-accessibility-settings]').click()
      await page.waitForFunction(() => window.__testBridge.calls.some((c) => c.name === 'open_accessibility_settings'))

      // Granted: the next poll closes the panel and the banner; the section keeps a line
      // that opens the settings.
      await answer(page, 'get_input_permission_diagnostics', diagnostics({ trusted: true, recommendedAction: 'allow' }))
      await panel.waitFor({ state: 'detached' })
      assert.equal(await page.locator('[data-testid=permission-banner]').count(), 0)
      const line = page.locator('[data-testid=permission-line]')
      assert.match(await line.innerText(), /Accessibility \(macOS\)/)
      await line.locator('button').click()
      await page.waitForFunction(() => window.__testBridge.calls.filter((c) => c.name === 'open_accessibility_settings').length === 2)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('an action that failed for want of the permission keeps the panel open although the check finds it granted', async () => {
    const restart = diagnostics({ trusted: true, recommendedAction: 'restart_app', appBundlePath: null, isPackagedApp: false })
    const { page, problems, close } = await openPage({ mac: true, answers: { get_input_permission_diagnostics: restart } })
    try {
      await page.waitForFunction(() => window.__testBridge.listening('action-error') > 0)
      await page.click('[data-testid=settings-button]')
      // Trusted but the probe fails: no panel, a box that asks for a restart.
      const box = page.locator('[data-testid=permission-restart]')
      await box.waitFor()
      assert.equal(await page.locator('[data-testid=permission-panel]').count(), 0)

      const checks = await count(page, 'get_input_permission_diagnostics')
      await page.evaluate(() => window.__testBridge.emit('action-error', { error: 'Accessibility permission is missing' }))
      await page.waitForFunction((n) => window.__testBridge.calls.filter((c) => c.name === 'get_input_permission_diagnostics').length > n, checks)
      await settled(page)
      const panel = page.locator('[data-testid=permission-panel]')
      await panel.waitFor()
      assert.equal(await box.count(), 0)
      assert.match(await panel.locator('[data-testid=permission-advice]').innerText(), /cannot be sent\. Quit and reopen the app\. In a development build /)
      assert.equal(await panel.locator('[data-testid=path-value]').nth(1).innerText(), 'Development program (no app bundle)')
      assert.equal(await page.locator('[data-testid=permission-banner]').count(), 1)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})

describe('macOS: Apple Shortcut picker', () => {
  const LAYOUT = {
    activeBoardId: 'main',
    boards: [{
      id: 'main', name: 'Main', gridUnit: 3, rows: 9, cols: 12,
      pages: [{ id: 'p1', buttons: [{ id: 'sc', label: 'Old', icon: 'mdi:button', buttonKind: 'action', actionType: 'apple_shortcut', commandValue: 'Gone', x: 0, y: 0, w: 3, h: 3 }] }],
    }],
  }

  test('offers the listed shortcuts and the stored one, reloads, shows an empty list and a failure', async () => {
    const { page, problems, close } = await openPage({ mac: true, seed: { local_layout: JSON.stringify(LAYOUT) }, answers: { list_apple_shortcuts: ['Morning', 'Focus'] } })
    try {
      await page.click('[data-tile][data-button-id=sc]')
      const choice = page.locator('[data-testid=apple-shortcut-select]')
      await choice.locator('option[value=Focus]').waitFor({ state: 'attached' })
      assert.deepEqual(await choice.locator('option').allInnerTexts(), ['Choose a shortcut', 'Morning', 'Focus', 'Gone'])
      assert.equal(await choice.inputValue(), 'Gone')
      await choice.selectOption('Focus')
      await page.click('[data-testid=save]')
      await page.waitForFunction(() => window.__testBridge.calls.filter((c) => c.name === 'save_layout_config').length > 1)
      const b = (await lastLayout(page)).pages[0].buttons[0]
      assert.deepEqual({ value: b.commandValue, label: b.label }, { value: 'Focus', label: 'Focus' })

      const refresh = page.locator('[data-testid=apple-shortcut-refresh]')
      await answer(page, 'list_apple_shortcuts', [])
      await refresh.click()
      await page.locator('[data-testid=apple-shortcut-empty]', { hasText: 'No shortcuts found.' }).waitFor()
      await page.evaluate(() => (window.__testBridge.failures.list_apple_shortcuts = 'native.appleShortcutFailed|exit 1'))
      await refresh.click()
      await page.locator('[data-testid=apple-shortcut-error]', { hasText: 'Could not run the shortcut (exit 1)' }).waitFor()
      assert.equal(await count(page, 'list_apple_shortcuts'), 3)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('is offered in the function grid and in a step', async () => {
    const { page, problems, close } = await openPage({ mac: true, answers: { list_apple_shortcuts: ['Morning'] } })
    try {
      await page.click('[data-tile][data-button-id=btn_1]')
      await page.click('[data-testid=fn-apple_shortcut]')
      await page.locator('[data-testid=action-fields] [data-testid=apple-shortcut-select] option[value=Morning]').waitFor({ state: 'attached' })
      await page.click('[data-testid=steps-toggle]')
      const step = page.locator('[data-testid=steps] [data-testid=nested-action]')
      await step.locator('[data-type=apple_shortcut]').click()
      await step.locator('[data-testid=apple-shortcut-select]').selectOption('Morning')
      await page.click('[data-testid=save]')
      await page.waitForFunction(() => window.__testBridge.calls.filter((c) => c.name === 'save_layout_config').length > 1)
      const b = (await lastLayout(page)).pages[0].buttons.find((x) => x.id === 'btn_1')
      assert.deepEqual(b.steps, [{ actionType: 'apple_shortcut', shortcutValue: '', delayMs: 0, commandValue: 'Morning' }])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
