// The settings dialog in Chromium with the stand-in shell: toggles call their commands,
// the network ports are checked and saved with a restart, updates run through a fake updater.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { calls, cutOff, openPage, SHOTS } from './harness.mjs'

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

  test('the group list follows the scrolling column and jumps to a group', async () => {
    const { page, problems, close } = await openPage({ seed: { 'ostrel-locale': 'vi' } })
    try {
      await openSettings(page)
      const active = page.locator('[data-testid=settings-groups] button.active')
      // Group names and the Export/Import buttons are written in English in both languages.
      assert.deepEqual(await page.locator('[data-testid=settings-groups] button').allInnerTexts(), ['General', 'Network', 'Updates', 'Import/Export', 'About'])
      assert.deepEqual((await page.locator('[data-testid=export], [data-testid=import]').allInnerTexts()).map((x) => x.trim()), ['Export', 'Import'])
      assert.equal(await page.locator('#settings-group-general [data-testid=app-color]').innerText(), 'Giao diện')
      assert.equal(await active.getAttribute('data-group'), 'general')
      // Offset of a section's top from the column's top.
      const offset = (id) =>
        page.evaluate((id) => {
          const col = document.querySelector('[data-testid=settings-column]').getBoundingClientRect().top
          return document.getElementById(`settings-group-${id}`).getBoundingClientRect().top - col
        }, id)

      // The last group too comes up to the top, so it is the one highlighted. The jump scrolls
      // smoothly and may still move the column after About is highlighted: wait for its end.
      await page.evaluate(() => {
        const col = document.querySelector('[data-testid=settings-column]')
        window.__jumpEnded = new Promise((resolve) => col.addEventListener('scrollend', resolve, { once: true }))
      })
      await page.click('[data-group=about]')
      await page.evaluate(() => window.__jumpEnded.then(() => true))
      await page.locator('[data-group=about].active').waitFor()
      assert.ok((await offset('about')) < 40)

      // Scrolled until Network is near the top: Network, not Updates below it. The column is
      // scrolled directly, not by a wheel event: headless Chromium drops one now and then when
      // the machine is busy, and the list follows any scrolling of the column.
      const delta = (await offset('network')) - 30
      await page.locator('[data-testid=settings-column]').evaluate((col, top) => col.scrollBy({ top, behavior: 'instant' }), delta)
      await page.locator('[data-group=network].active').waitFor()
      assert.ok((await offset('network')) <= 80 && (await offset('updates')) > 80)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('mode colour sliders store colours within the mode\'s range and reset', async () => {
    const { page, problems, close } = await openPage({ seed: { 'ostrel-mode': 'dark' } })
    try {
      await openSettings(page)
      await page.locator('[data-mode-box=dark].current').waitFor()
      const slider = (role, channel) => page.locator(`[data-mode-box=dark] [data-color-role=${role}] input[data-channel=${channel}]`)
      const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('ostrel-app-colors') ?? '{}'))
      const rootVar = (name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name)

      assert.equal(await slider('bg', 'l').getAttribute('max'), '22')
      await slider('bg', 'l').focus()
      await page.keyboard.press('End')
      await slider('bg', 's').focus()
      await page.keyboard.press('Home')
      // Saturation 0 at lightness 22: a grey, whatever the hue.
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('ostrel-app-colors') ?? '{}').dark?.bg === '#383838')
      assert.equal(await rootVar('--bg'), '#383838')
      assert.equal(await page.locator('[data-mode-box=dark] [data-color-role=bg] [data-testid=mode-color-value]').innerText(), '#383838')

      // Moving the hue of a grey keeps the slider where it was put.
      await slider('bg', 'h').focus()
      await page.keyboard.press('End')
      assert.equal(await slider('bg', 'h').inputValue(), '359')

      await slider('tint', 'l').focus()
      await page.keyboard.press('Home')
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('ostrel-app-colors') ?? '{}').dark?.tint)
      const tint = (await stored()).dark.tint
      assert.equal(await rootVar('--brand'), tint)
      assert.equal(await page.locator('[data-mode-box=light] [data-testid^=reset-colors]').count(), 0)

      await page.click('[data-testid=reset-colors-dark]')
      await page.locator('[data-testid=reset-colors-dark]').waitFor({ state: 'detached' })
      assert.deepEqual(await stored(), {})
      assert.equal(await rootVar('--bg'), '#121320')
      assert.equal(await slider('bg', 'l').inputValue(), '10')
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

  test('a port that could not be opened after a restart onto it is said in the bar, the pairing dialog and Network', async () => {
    // What the program reports when it restarted onto a port another program holds.
    const answers = {
      get_server_info: {
        ip: '192.168.1.5', port: 9000, configuredWsPort: 9000, runningWsPort: null, webEnabled: false, webPort: 8090, wsReady: false,
        wsBindError: { port: 9000, error: 'Failed to bind WebSocket TCP port 9000: Address already in use (os error 98)' }, webReady: false, webBindError: null,
      },
      get_server_config: { wsPort: 9000, webEnabled: false, webPort: 8090 },
    }
    const cases = [
      {
        locale: 'en',
        lines: ['Port 9000 could not be opened.', 'Another program is already using it.', 'Choose another port in Settings → Network; saving restarts the app on it.'],
        notOpen: 'Port not open', pending: 'Changes pending', willRestart: 'Saving restarts the app to apply the new ports.',
      },
      {
        locale: 'vi',
        lines: ['Không mở được cổng 9000.', 'Một chương trình khác đang dùng cổng này.', 'Hãy chọn cổng khác trong Cài đặt → Network; khi lưu, ứng dụng sẽ khởi động lại với cổng đó.'],
        notOpen: 'Không mở được cổng', pending: 'Có thay đổi chờ áp dụng', willRestart: 'Khi lưu, ứng dụng sẽ khởi động lại để dùng cổng mới.',
      },
    ]
    for (const c of cases) {
      const { page, problems, close } = await openPage({ seed: { 'ostrel-locale': c.locale }, answers })
      const network = () =>
        page.locator('[data-testid=network]').evaluate((n) => ({
          badge: n.querySelector('[data-testid=network-badge]').innerText,
          status: n.querySelector('[data-testid=network-status]').innerText.split('\n'),
        }))
      try {
        await page.locator('[data-testid=listener-dot].warning').and(page.locator('[title]')).waitFor()
        const bar = await page.locator('[data-testid=top-bar]').evaluate((b) => ({
          said: b.querySelector('[data-testid=endpoint-failure]')?.innerText,
          title: b.querySelector('[data-testid=endpoint-failure]')?.title,
          address: !!b.querySelector('[data-testid=endpoint]'),
          copy: b.querySelector('[data-testid=copy-endpoint]')?.disabled,
        }))
        assert.deepEqual(bar, { said: c.lines[0], title: c.lines.join(' '), address: false, copy: true }, c.locale)
        await page.locator('[data-testid=top-bar]').screenshot({ path: join(SHOTS, `bar-port-failed-${c.locale}.png`) })

        await page.click('[data-testid=qr-button]')
        await page.locator('[data-testid=pairing-failure]').waitFor()
        assert.deepEqual(await page.locator('[data-testid=pairing-waiting] p').allInnerTexts(), c.lines, c.locale)
        await page.keyboard.press('Escape')
        await page.locator('[data-testid=pairing-waiting]').waitFor({ state: 'detached' })

        await openSettings(page)
        assert.deepEqual(await network(), { badge: c.notOpen, status: c.lines }, c.locale)
        // Another port is a change to save; back to the failed one, the failure again.
        const ws = page.locator('[data-testid=ws-port]')
        await ws.fill('9001')
        await page.locator('[data-testid=network-badge]', { hasText: c.pending }).waitFor()
        assert.deepEqual(await network(), { badge: c.pending, status: [c.willRestart] }, c.locale)
        await ws.fill('9000')
        await page.locator('[data-testid=network-badge]', { hasText: c.notOpen }).waitFor()
        assert.deepEqual(await network(), { badge: c.notOpen, status: c.lines }, c.locale)
        await page.locator('[data-testid=network]').scrollIntoViewIfNeeded()
        await page.screenshot({ path: join(SHOTS, `network-port-failed-${c.locale}.png`) })
        assert.deepEqual(problems, [], c.locale)
      } finally {
        await close()
      }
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

  test('at the minimum window size and at 160 % nothing in the dialogs is cut off', async () => {
    // The smallest window at 100 %, and the smallest at 160 % on a 1920 × 1080 monitor.
    const cases = [
      { lang: 'vi', mode: 'dark', width: 1728, height: 972, scale: 1.6 },
      { lang: 'en', mode: 'light', width: 1728, height: 972, scale: 1.6 },
      { lang: 'vi', mode: 'light', width: 1172, height: 626, scale: 1 },
      { lang: 'en', mode: 'dark', width: 1172, height: 626, scale: 1 },
    ]
    for (const c of cases) {
      const name = `${c.lang}-${c.mode}-${c.scale * 100}`
      const { page, problems, close } = await openPage({ ...c, seed: { 'ostrel-locale': c.lang, 'ostrel-mode': c.mode, 'ostrel-ui-scale': String(c.scale) } })
      try {
        await openSettings(page)
        assert.deepEqual(await cutOff(page), [], `settings ${name}`)
        await page.click('[data-group=network]')
        await page.locator('[data-group=network].active').waitFor()
        await page.screenshot({ path: join(SHOTS, `settings-network-${name}.png`) })
        await page.keyboard.press('Escape')
        await page.click('[data-testid=qr-button]')
        assert.deepEqual(await cutOff(page), [], `pairing ${name}`)
        await page.keyboard.press('Escape')
        await page.locator('[role=dialog]').waitFor({ state: 'detached' })
        await page.click('[data-tile][data-button-id=btn_8]')
        await page.click('[data-testid=fn-command]')
        await page.click('[data-testid=command-samples]')
        for (const topic of ['shortcut', 'firewall', 'browser']) {
          await page.click(`[data-topic=${topic}]`)
          assert.deepEqual(await cutOff(page), [], `guide ${topic} ${name}`)
        }
        await page.screenshot({ path: join(SHOTS, `guide-${name}.png`) })
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })
})
