// The settings dialog in Chromium with the stand-in shell: toggles call their commands,
// the network ports are checked and saved with a restart, updates run through a fake updater.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { calls, openPage, SHOTS } from './harness.mjs'

async function openSettings(page) {
  await page.waitForFunction(() => window.__testBridge.calls.some((c) => c.name === 'get_server_config'))
  await page.click('[data-testid=settings-button]')
  await page.locator('[role=dialog]').waitFor()
}

const waitCall = (page, name) => page.waitForFunction((n) => window.__testBridge.calls.some((c) => c.name === n), name)

describe('settings', () => {
  test('toggles call their commands and Escape closes the dialog', async () => {
    const { page, problems, close } = await openPage({ answers: { get_run_in_background: false, get_audio_normalize: true } })
    try {
      await openSettings(page)
      await waitCall(page, 'get_audio_normalize')
      await page.click('[data-testid=toggle-background]')
      await page.click('[data-testid=toggle-normalize]')
      await page.click('[data-testid=toggle-autostart]')
      await waitCall(page, 'refresh_tray')
      assert.deepEqual((await calls(page, 'set_run_in_background')).map((c) => c.args), [{ enabled: true }])
      assert.deepEqual((await calls(page, 'set_audio_normalize')).map((c) => c.args), [{ enabled: false }])
      assert.equal((await calls(page, 'autostart.enable')).length, 1)
      await page.click('[data-testid=checklist-hide]')
      await page.locator('[data-testid=checklist]').waitFor({ state: 'detached' })
      assert.equal(await page.evaluate(() => localStorage.getItem('dashboard:first-run-dismissed')), 'true')
      await page.keyboard.press('Escape')
      await page.locator('[role=dialog]').waitFor({ state: 'detached' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('network ports are checked as typed and saved with a restart', async () => {
    const { page, problems, close } = await openPage()
    try {
      await openSettings(page)
      const ws = page.locator('[data-testid=ws-port]')
      const save = page.locator('[data-testid=save-network]')
      await ws.fill('8089 ')
      await page.locator('[data-testid=network-badge]', { hasText: 'In use' }).waitFor()
      assert.equal(await save.isDisabled(), true)
      await ws.fill('80')
      await page.locator('[data-testid=network-status]', { hasText: 'WebSocket port must be between 1024 and 65535.' }).waitFor()
      assert.equal(await save.isDisabled(), true)
      await ws.fill('9000')
      await page.locator('[data-testid=network-badge]', { hasText: 'Changes pending' }).waitFor()
      // The pairing code would point at a port about to change.
      assert.equal(await page.locator('[data-testid=qr-button]').isDisabled(), true)
      await save.click()
      await page.locator('[data-testid=restart-dialog]').waitFor()
      await waitCall(page, 'process.restart')
      assert.deepEqual((await calls(page, 'save_server_config')).map((c) => c.args), [{ config: { wsPort: 9000, webEnabled: false, webPort: 8090 } }])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('update flow with a fake updater: found, downloaded with progress, restarted', async () => {
    const { page, problems, close } = await openPage({ seed: { 'ostrel-locale': 'vi' } })
    try {
      await page.evaluate(() => {
        const shell = window.__OSTREL_SHELL__
        shell.updater.check = async () => ({ version: '26.12.1', currentVersion: '26.11.2622' })
        shell.updater.downloadAndInstall = async (onEvent) => {
          onEvent({ event: 'Started', data: { contentLength: 1000 } })
          onEvent({ event: 'Progress', data: { chunkLength: 250 } })
          await new Promise((r) => (window.__finishDownload = r))
          onEvent({ event: 'Progress', data: { chunkLength: 750 } })
          onEvent({ event: 'Finished' })
        }
      })
      await openSettings(page)
      await page.click('[data-testid=update-check]')
      await page.locator('[data-testid=update-install]').click()
      await page.locator('[data-testid=update-progress][style*="25%"]').waitFor()
      assert.equal(await page.locator('[data-testid=update-check]').isDisabled(), true)
      await page.screenshot({ path: join(SHOTS, 'update-downloading-vi.png') })
      await page.evaluate(() => window.__finishDownload())
      await waitCall(page, 'process.restart')
      assert.match(await page.locator('[data-testid=update-status]').innerText(), /26\.12\.1|khởi động lại|Đang/)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('an update the updater cannot find but the site has opens the download page', async () => {
    const { page, close } = await openPage()
    try {
      await page.route('https://ostrel.app/downloads/latest.json', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"version":"v26.11.2700"}' }))
      await page.evaluate(() => {
        window.__OSTREL_SHELL__.updater.check = async () => {
          throw new Error('signature\n  did not verify')
        }
      })
      await openSettings(page)
      await page.click('[data-testid=update-check]')
      await page.locator('[data-testid=update-status]', { hasText: 'signature did not verify' }).waitFor()
      await page.click('[data-testid=update-install]')
      await waitCall(page, 'open_external_link')
      assert.deepEqual((await calls(page, 'open_external_link')).map((c) => c.args), [{ url: 'https://ostrel.app/download' }])
    } finally {
      await close()
    }
  })

  test('at the minimum window size and 160 % nothing is cut off', async () => {
    for (const lang of ['vi', 'en'])
      for (const mode of ['light', 'dark']) {
        const { page, problems, close } = await openPage({ width: 1172, height: 626, seed: { 'ostrel-locale': lang, 'ostrel-mode': mode, 'ostrel-ui-scale': '1.6' } })
        try {
          await openSettings(page)
          await page.locator('[data-testid=updates]').scrollIntoViewIfNeeded()
          await page.screenshot({ path: join(SHOTS, `settings-updates-${lang}-${mode}-160.png`) })
          await page.locator('[data-testid=network]').scrollIntoViewIfNeeded()
          await page.screenshot({ path: join(SHOTS, `settings-network-${lang}-${mode}-160.png`) })
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      }
  })
})
