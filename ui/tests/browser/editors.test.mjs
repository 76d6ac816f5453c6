// The button editor in Chromium with the stand-in shell: each edit lands in the selected
// button, marks the layout unsaved, and the saved layout carries it to the core.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import jsQR from 'jsqr'
import { calls, lastLayout, openPage, SHOTS } from './harness.mjs'

const button = (id, extra) => ({ id, label: id, icon: 'mdi:button', backgroundColor: '#1e293b', buttonKind: 'action', actionType: 'shortcut', shortcutValue: 'Ctrl+F1', ...extra })
const LAYOUT = {
  activeBoardId: 'main',
  boards: [
    {
      id: 'main', name: 'Main', gridUnit: 3, rows: 9, cols: 12,
      pages: [{ id: 'p1', name: 'One', buttons: [button('small', { x: 0, y: 0, w: 1, h: 1 }), button('big', { x: 3, y: 0, w: 3, h: 3 })] }],
    },
  ],
}
const seed = (extra = {}) => ({ local_layout: JSON.stringify(LAYOUT), ...extra })

const select = (page, id) => page.click(`[data-tile][data-button-id="${id}"]`)

async function saveAndRead(page, id) {
  await page.locator('[data-testid=unsaved]').waitFor()
  const before = (await calls(page, 'save_layout_config')).length
  await page.click('[data-testid=save]')
  await page.waitForFunction((n) => window.__testBridge.calls.filter((c) => c.name === 'save_layout_config').length > n, before)
  return (await lastLayout(page)).pages[0].buttons.find((b) => b.id === id)
}

describe('button editor', () => {
  test('every change of kind enlarges a button to its kind\'s minimum in place', async () => {
    // Three 1 x 1 buttons down the left edge; each reaches its new kind by another path.
    const small = (id, y, extra) => button(id, { x: 0, y, w: 1, h: 1, ...extra })
    const layout = structuredClone(LAYOUT)
    layout.boards[0].pages[0].buttons = [
      small('counter', 0),
      small('picker', 3),
      small('grid', 6, { mediaAction: 'set_volume' }),
      button('big', { x: 3, y: 0, w: 3, h: 3 }),
    ]
    const cases = [
      ['the function grid\'s counter', 'counter', ['fn-counter'], 'counter'],
      ['the media picker\'s volume slider', 'picker', ['fn-media', 'media-set_volume'], 'slider'],
      ['the function grid\'s media on a button set to the volume slider', 'grid', ['fn-media'], 'slider'],
    ]
    const { page, problems, close } = await openPage({ seed: { local_layout: JSON.stringify(layout) } })
    try {
      for (const [name, id, clicks, kind] of cases) {
        await select(page, id)
        for (const c of clicks) await page.click(`[data-testid=${c}]`)
        await page.locator('[data-testid=selected-geometry]', { hasText: '3×1' }).waitFor()
        const b = await saveAndRead(page, id)
        assert.deepEqual({ kind: b.buttonKind, x: b.x, w: b.w, h: b.h }, { kind, x: 0, w: 3, h: 1 }, name)
      }
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('the text switch goes both ways, and choosing the mode already on changes nothing', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    const draft = () => page.evaluate(() => localStorage.getItem('local_layout_draft'))
    try {
      await select(page, 'big')
      await page.click('[data-testid=fn-label]')
      let b = await saveAndRead(page, 'big')
      assert.equal(b.buttonKind, 'label')
      await page.click('[data-testid=text-mode-label]')
      assert.equal(await draft(), null)

      await page.click('[data-testid=text-mode-text]')
      b = await saveAndRead(page, 'big')
      assert.deepEqual({ kind: b.buttonKind, action: b.actionType }, { kind: 'action', action: 'text' })
      await page.click('[data-testid=text-mode-text]')
      await page.click('[data-testid=fn-label]')
      assert.equal(await draft(), null)

      await page.click('[data-testid=text-mode-label]')
      b = await saveAndRead(page, 'big')
      assert.equal(b.buttonKind, 'label')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a value kind is offered beside the kinds of the action type, and left for one of them', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    const kinds = page.locator('[data-testid=kind-row] button')
    const row = () => kinds.evaluateAll((els) => els.map((e) => [e.dataset.testid, e.classList.contains('active')]))
    try {
      await select(page, 'big')
      // A counter that runs the shortcut, then a clock: each beside action and toggle.
      await page.click('[data-testid=fn-counter]')
      await page.check('[data-testid=counter-run]')
      await page.locator('[data-testid=action-fields]').waitFor()
      assert.deepEqual(await row(), [['kind-action', false], ['kind-toggle', false], ['kind-counter', true]])
      await page.click('[data-testid=fn-clock]')
      await page.locator('[data-testid=kind-clock].active').waitFor()
      assert.deepEqual(await row(), [['kind-action', false], ['kind-toggle', false], ['kind-clock', true]])

      await page.click('[data-testid=kind-toggle]')
      const b = await saveAndRead(page, 'big')
      assert.deepEqual({ kind: b.buttonKind, clock: b.clockConfig, toggle: b.toggleConfig }, { kind: 'toggle', clock: undefined, toggle: { onColor: '#16a34a' } })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('after Discard the editor shows the saved button at once, and the next edit keeps its type', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    const shown = () =>
      page.locator('[data-testid=function-tab]').evaluate((tab) => ({
        choices: [...tab.querySelectorAll('.choice.active')].map((e) => e.dataset.testid),
        shortcut: !!tab.querySelector('[data-testid=shortcut-value]'),
        command: !!tab.querySelector('[data-testid=command-value]'),
      }))
    try {
      await select(page, 'big')
      await page.click('[data-testid=fn-command]')
      await page.locator('[data-testid=command-value]').waitFor()
      await page.click('[data-testid=discard]')
      await page.locator('[data-testid=unsaved]').waitFor({ state: 'hidden' })
      assert.deepEqual(await shown(), { choices: ['fn-shortcut'], shortcut: true, command: false })

      await page.click('[data-testid=kind-toggle]')
      const b = await saveAndRead(page, 'big')
      assert.deepEqual({ kind: b.buttonKind, type: b.actionType, keys: b.shortcutValue }, { kind: 'toggle', type: 'shortcut', keys: 'Ctrl+F1' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('fixed texts read the same in both languages; the colour copy says Copied! or Failed', async () => {
    for (const lang of ['vi', 'en']) {
      const { page, problems, close } = await openPage({ seed: seed({ 'ostrel-locale': lang }) })
      try {
        await select(page, 'big')
        await page.click('[data-testid=fn-link]')
        // textContent: the label is drawn in capitals.
        assert.equal((await page.locator('[data-testid=link-label]').textContent()).trim(), 'URL trang web:')
        const message = page.locator('[data-testid=link-message]')
        await page.fill('[data-testid=link-url]', ' ')
        await message.filter({ hasText: 'Nhập URL bắt đầu bằng http:// hoặc https://' }).waitFor()
        await page.fill('[data-testid=link-url]', 'ftp://example.com')
        await message.filter({ hasText: 'Chỉ chấp nhận http:// hoặc https://' }).waitFor()
        assert.match(await page.locator('[data-testid=link-note]').innerText(), /cmd \/c start, macOS open, Linux xdg-open/)

        await page.click('[data-testid=fn-command]')
        assert.match(await page.locator('[data-testid=command-warning]').innerText(), / macOS\/Linux qua \/bin\/sh -c, Windows qua cmd \/C\.$/)
        await page.click('[data-testid=hold-toggle]')
        assert.equal(await page.locator('[data-testid=nested-action] input').getAttribute('placeholder'), 'vd: Ctrl+Shift+M')
        await page.click('[data-testid=kind-toggle]')
        assert.equal(await page.locator('[data-testid=toggle-on-icon]').getAttribute('placeholder'), 'vd: mdi:microphone-off')

        await page.click('[data-testid=fn-app]')
        await page.click('[data-testid=browse-apps]')
        await page.locator('[role=dialog]', { hasText: 'Browse Installed Apps' }).waitFor()
        assert.equal(await page.locator('[data-testid=app-search]').getAttribute('placeholder'), 'Search apps...')
        assert.equal(await page.locator('[role=dialog] header button').getAttribute('title'), 'Close')
        await page.keyboard.press('Escape')
        await page.locator('[data-testid=app-picker]').waitFor({ state: 'detached' })

        await page.click('[data-testid=tab-style]')
        const copy = page.locator('[data-testid=copy-color]')
        await copy.click()
        await copy.filter({ hasText: 'Copied!' }).waitFor()
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '#1e293b')
        await page.evaluate(() => (navigator.clipboard.writeText = () => Promise.reject(new Error('denied'))))
        await copy.click()
        await copy.filter({ hasText: 'Failed' }).waitFor()
        assert.deepEqual(problems, [], lang)
      } finally {
        await close()
      }
    }
  })

  test('the recorder records keys, turns system capture on and off, and the editor keys stay quiet', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    try {
      await select(page, 'big')
      await page.click('[data-testid=record-shortcut]')
      await page.waitForFunction(() => window.__testBridge.calls.some((c) => c.name === 'set_shortcut_capture' && c.args.enabled === true))
      await page.locator('[data-testid=recording-line]').waitFor()
      await page.keyboard.down('Control')
      await page.keyboard.down('Shift')
      await page.keyboard.down('ArrowRight')
      await page.keyboard.up('ArrowRight')
      await page.keyboard.up('Shift')
      await page.keyboard.up('Control')
      await page.locator('[data-testid=shortcut-value]').and(page.locator('[value="Ctrl+Shift+ArrowRight"]')).waitFor()
      const capture = (await calls(page, 'set_shortcut_capture')).map((c) => c.args.enabled)
      assert.deepEqual(capture, [true, false])
      const b = await saveAndRead(page, 'big')
      // Shift+ArrowRight would have resized the button had the editor keys been on.
      assert.deepEqual({ value: b.shortcutValue, w: b.w, x: b.x }, { value: 'Ctrl+Shift+ArrowRight', w: 3, x: 3 })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a recording started for one button ends when another is selected, and the next one starts afresh', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    try {
      await select(page, 'big')
      await page.click('[data-testid=record-shortcut]')
      await page.locator('[data-testid=recording-line]').waitFor()
      await select(page, 'small')
      await page.locator('[data-testid=selected-geometry]', { hasText: '1×1' }).waitFor()
      // The same render that shows the next button has ended the recording and the capture.
      assert.equal(await page.locator('[data-testid=recording-line]').count(), 0)
      assert.deepEqual((await calls(page, 'set_shortcut_capture')).map((c) => c.args.enabled), [true, false])
      assert.equal(await page.locator('[data-testid=record-shortcut]').innerText(), 'Record')

      await page.click('[data-testid=record-shortcut]')
      await page.keyboard.press('Control+KeyQ')
      await page.locator('[data-testid=shortcut-value]').and(page.locator('[value="Ctrl+Q"]')).waitFor()
      assert.deepEqual((await calls(page, 'set_shortcut_capture')).map((c) => c.args.enabled), [true, false, true, false])
      const small = await saveAndRead(page, 'small')
      const big = (await lastLayout(page)).pages[0].buttons.find((b) => b.id === 'big')
      assert.deepEqual([small.shortcutValue, big.shortcutValue], ['Ctrl+Q', 'Ctrl+F1'])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('off macOS the recorder says Super, and a key a button cannot send is named, not recorded', async () => {
    const cases = [
      { locale: 'en', refused: 'A button cannot send +; choose another key.' },
      { locale: 'vi', refused: 'Nút không gửi được phím +; hãy chọn phím khác.' },
    ]
    for (const c of cases) {
      const { page, problems, close } = await openPage({ seed: seed({ 'ostrel-locale': c.locale }) })
      const line = page.locator('[data-testid=recording-line]')
      try {
        await select(page, 'big')
        assert.deepEqual(await page.locator('[data-testid=manual-row] button[aria-pressed]').allInnerTexts(), ['Super', 'Ctrl', 'Shift', 'Alt'], c.locale)
        await page.click('[data-testid=record-shortcut]')
        await page.keyboard.down('Meta')
        await page.keyboard.press('NumpadAdd')
        await line.filter({ hasText: c.refused }).waitFor()
        await page.keyboard.down('Insert')
        await line.filter({ hasText: /Super \+ Insert/ }).waitFor()
        await page.keyboard.up('Insert')
        await page.keyboard.up('Meta')
        await page.locator('[data-testid=shortcut-value]').and(page.locator('[value="Super+Insert"]')).waitFor()
        assert.equal((await saveAndRead(page, 'big')).shortcutValue, 'Super+Insert', c.locale)
        assert.deepEqual(problems, [], c.locale)
      } finally {
        await close()
      }
    }
  })

  test('the manual row sets a shortcut with or without a recording, and keys typed into it stay there', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    const value = (v) => page.locator('[data-testid=shortcut-value]').and(page.locator(`[value="${v}"]`))
    const toggle = (name) => page.locator('[data-testid=manual-row] button[aria-pressed]', { hasText: name }).click()
    try {
      await select(page, 'big')
      await page.click('[data-testid=final-key]')
      await page.keyboard.type('k')
      await toggle('Super')
      await page.click('[data-testid=apply-manual]')
      await value('Super+K').waitFor()

      // While recording, the field takes the keys typed into it; the recording goes on.
      await page.click('[data-testid=record-shortcut]')
      await toggle('Ctrl')
      await page.fill('[data-testid=final-key]', '')
      await page.click('[data-testid=final-key]')
      await page.keyboard.type('f5')
      assert.equal(await page.inputValue('[data-testid=final-key]'), 'f5')
      await page.locator('[data-testid=recording-line]', { hasText: 'Press the keys…' }).waitFor()
      await page.keyboard.press('Enter')
      await value('Super+Ctrl+F5').waitFor()
      assert.equal(await page.locator('[data-testid=recording-line]').count(), 0)
      assert.deepEqual((await calls(page, 'set_shortcut_capture')).map((c) => c.args.enabled), [true, false])

      // A name the core cannot press is said so and changes nothing.
      await page.fill('[data-testid=final-key]', 'Foo')
      await page.click('[data-testid=apply-manual]')
      await page.locator('[data-testid=manual-refused]', { hasText: 'A button cannot send Foo; choose another key.' }).waitFor()
      assert.equal((await saveAndRead(page, 'big')).shortcutValue, 'Super+Ctrl+F5')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('quick picks, the slider hint and the device count read as this system and language have them', async () => {
    const MAC_PICKS = [
      'Copy (Ctrl+C)', 'Paste (Ctrl+V)', 'Undo (Ctrl+Z)', 'Save (Ctrl+S)', 'Close App (Alt+F4)', 'Switch Tab (Ctrl+Tab)',
      'Task Manager (Ctrl+Shift+Escape)', 'Show Desktop (Win+D)', 'Snipping Tool (Win+Shift+S)', 'Search (Win+S)', 'Lock PC (Win+L)',
      'PrintScreen', 'Alt+PrintScreen',
    ]
    const PACTL = 'pactl set-sink-volume @DEFAULT_SINK@ {value}%'
    const OSASCRIPT = 'osascript -e "set volume output volume {value}"'
    const cases = [
      { name: 'Linux, English', mac: false, locale: 'en', pick: ['Screenshot (Print)', 'Print'], slider: PACTL, devices: ['0 devices', '1 device', '2 devices'] },
      { name: 'Linux, Vietnamese', mac: false, locale: 'vi', pick: ['Lock Screen (Super+L)', 'Super+L'], slider: PACTL, devices: ['0 thiết bị', '1 thiết bị', '2 thiết bị'] },
      { name: 'macOS, English', mac: true, locale: 'en', picks: MAC_PICKS, pick: ['Lock PC (Win+L)', 'Win+L'], slider: OSASCRIPT, devices: ['0 devices', '1 device', '2 devices'] },
    ]
    for (const c of cases) {
      const { page, problems, close } = await openPage({ mac: c.mac, seed: seed({ 'ostrel-locale': c.locale }) })
      try {
        const badge = page.locator('[data-testid=devices-badge]')
        for (const [count, text] of c.devices.entries()) {
          await page.evaluate((n) => window.__testBridge.emit('client-count-changed', { count: n }), count)
          await badge.filter({ hasText: new RegExp(`^\\s*${text}\\s*$`) }).waitFor()
        }

        await select(page, 'big')
        const labels = await page.locator('[data-testid=shortcut-picks] button').allInnerTexts()
        if (c.picks) assert.deepEqual(labels, c.picks, c.name)
        // Off macOS: Linux names and keys, no Windows programs or keys.
        else assert.deepEqual(labels.filter((l) => /\bWin\b|Windows|Task Manager|Snipping|PrintScreen/.test(l)), [], c.name)
        await page.locator('[data-testid=shortcut-picks] button', { hasText: c.pick[0] }).click()
        await page.locator('[data-testid=shortcut-value]').and(page.locator(`[value="${c.pick[1]}"]`)).waitFor()

        await page.click('[data-testid=fn-command]')
        await page.click('[data-testid=kind-slider]')
        assert.equal(await page.locator('[data-testid=slider-hint] code').innerText(), c.slider, c.name)
        assert.deepEqual(problems, [], c.name)
      } finally {
        await close()
      }
    }
  })

  test('media volume slider, long press and steps reach the saved button', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    try {
      await select(page, 'big')
      await page.click('[data-testid=fn-command]')
      await page.fill('[data-testid=command-value]', 'echo hi')
      await page.click('[data-testid=hold-toggle]')
      await page.click('[data-testid=steps-toggle]')
      await page.click('[data-testid=step-add]')
      let b = await saveAndRead(page, 'big')
      assert.equal(b.actionType, 'command')
      assert.equal(b.commandValue, 'echo hi')
      assert.deepEqual(b.holdAction, { actionType: 'shortcut', shortcutValue: '' })
      assert.deepEqual(b.steps.map((s) => s.delayMs), [0, 300])

      await page.click('[data-testid=fn-media]')
      await page.click('[data-testid=media-set_volume]')
      b = await saveAndRead(page, 'big')
      assert.deepEqual(
        { kind: b.buttonKind, action: b.actionType, media: b.mediaAction, cmd: b.commandValue, cfg: b.sliderConfig, label: b.label },
        { kind: 'slider', action: 'media', media: 'set_volume', cmd: '{value}', cfg: { min: 0, max: 100, step: 1 }, label: 'Volume slider' },
      )
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a field emptied by deleting its text takes what is typed next; a half-typed number stays', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    try {
      await select(page, 'big')
      await page.click('[data-testid=tab-style]')
      const label = page.locator('[data-testid=style-label]')
      await label.click()
      await label.press('End')
      await label.press('Backspace')
      await label.press('Backspace')
      await label.press('Backspace')
      assert.equal(await label.inputValue(), '')
      await label.pressSequentially('Ok')
      assert.equal((await saveAndRead(page, 'big')).label, 'Ok')

      await page.click('[data-testid=tab-action]')
      await page.click('[data-testid=fn-counter]')
      const start = page.locator('label', { hasText: 'Start' }).locator('input[type=number]')
      await start.click()
      await start.press('Control+A')
      await start.pressSequentially('-5')
      await start.press('Backspace')
      await start.pressSequentially('3')
      await start.press('Tab')
      assert.equal((await saveAndRead(page, 'big')).counterConfig.start, -3)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('the help dialog hands a browser command to the button and closes', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    try {
      await select(page, 'big')
      await page.click('[data-testid=fn-command]')
      await page.click('[data-testid=command-samples]')
      await page.locator('[data-testid=guide]').waitFor()
      await page.screenshot({ path: join(SHOTS, 'guide-en.png') })
      await page.click('[data-testid=use-linux]')
      await page.locator('[data-testid=guide]').waitFor({ state: 'detached' })
      const b = await saveAndRead(page, 'big')
      assert.equal(b.commandValue, 'firefox "https://www.google.com"')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('applications: Linux quick picks from the installed list, the picker by keys, Escape closes it', async () => {
    const apps = [
      { name: 'Firefox ESR', path: '/usr/share/applications/firefox-esr.desktop' },
      { name: 'Calculator', path: '/usr/share/applications/org.gnome.Calculator.desktop' },
      { name: 'Files', path: '/usr/share/applications/org.gnome.Nautilus.desktop' },
    ]
    const { page, problems, close } = await openPage({ seed: seed(), answers: { list_installed_apps: apps } })
    try {
      await select(page, 'big')
      await page.click('[data-testid=fn-app]')
      await page.locator('button', { hasText: 'Firefox ESR' }).click()
      assert.equal(await page.inputValue('[data-testid=app-path]'), '/usr/share/applications/firefox-esr.desktop')

      await page.click('[data-testid=browse-apps]')
      await page.locator('[data-testid=app-row]').first().waitFor()
      await page.fill('[data-testid=app-search]', 'calc')
      await page.keyboard.press('Enter')
      await page.locator('[data-testid=app-picker]').waitFor({ state: 'detached' })
      assert.equal(await page.inputValue('[data-testid=app-path]'), '/usr/share/applications/org.gnome.Calculator.desktop')

      await page.click('[data-testid=browse-apps]')
      await page.locator('[data-testid=app-row]').first().waitFor()
      await page.keyboard.press('Escape')
      await page.locator('[data-testid=app-picker]').waitFor({ state: 'detached' })
      const b = await saveAndRead(page, 'big')
      assert.deepEqual({ action: b.actionType, path: b.appPath, label: b.label }, { action: 'app', path: '/usr/share/applications/org.gnome.Calculator.desktop', label: 'Firefox ESR' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('style: colour text, icon search, size preset and pictures', async () => {
    const { page, problems, close } = await openPage({ seed: seed() })
    try {
      await select(page, 'big')
      await page.click('[data-testid=tab-style]')
      const hex = page.locator('[data-testid=hex-field]')
      await hex.fill('zz')
      assert.match(await hex.getAttribute('class'), /invalid/)
      await hex.fill('#ab')
      await hex.blur()
      assert.equal(await hex.inputValue(), '#1e293b')
      await hex.fill('#AbC')
      await hex.press('Enter')
      await page.locator('[data-testid=hex-field][class*=field]:not(.invalid)').waitFor()

      await page.click('[data-testid=icon-tab-lucide]')
      await page.fill('[data-testid=icon-search]', 'volume')
      await page.locator('[data-icon="lucide:volume-x"]').click()
      await page.click('[data-testid=preset-6x3]')
      await page.locator('[data-testid=selected-geometry]', { hasText: '6×3' }).waitFor()

      // Pictures drawn here: a 400 x 100 icon and a 2000 x 1000 background.
      const png = async (w, h, type) =>
        Buffer.from(
          (await page.evaluate(([w, h, type]) => {
            const c = document.createElement('canvas')
            c.width = w
            c.height = h
            const g = c.getContext('2d')
            g.fillStyle = '#ff0000'
            g.fillRect(0, 0, w, h)
            g.fillStyle = '#00ff00'
            g.fillRect(w / 2 - 50, 0, 100, h)
            return c.toDataURL(type).split(',')[1]
          }, [w, h, type])),
          'base64',
        )
      await page.setInputFiles('[data-testid=icon-upload]', { name: 'wide.png', mimeType: 'image/png', buffer: await png(400, 100, 'image/png') })
      await page.locator('img[src^="data:image/png"]').first().waitFor()
      await page.setInputFiles('[data-testid=bg-upload]', { name: 'bg.png', mimeType: 'image/png', buffer: await png(2000, 1000, 'image/png') })
      await page.setInputFiles('[data-testid=bg-upload]', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') })
      await page.locator('[data-testid=toast]', { hasText: 'PNG or JPEG' }).waitFor()

      const b = await saveAndRead(page, 'big')
      assert.equal(b.backgroundColor, '#aabbcc')
      assert.deepEqual({ w: b.w, h: b.h }, { w: 6, h: 3 })
      const sizes = await page.evaluate(
        async ([icon, bg]) => {
          const load = (src) => new Promise((r) => { const i = new Image(); i.onload = () => r(i); i.src = src })
          const [a, c] = await Promise.all([load(icon), load(bg)])
          const cv = document.createElement('canvas')
          cv.width = cv.height = 96
          const g = cv.getContext('2d')
          g.drawImage(a, 0, 0)
          // The middle of the wide picture (green) fills the icon's centre; its red ends are cut.
          const mid = [...g.getImageData(48, 48, 1, 1).data].slice(0, 3)
          return { icon: [a.naturalWidth, a.naturalHeight], bg: [c.naturalWidth, c.naturalHeight], mid }
        },
        [b.icon, b.bgImage],
      )
      assert.deepEqual(sizes.icon, [96, 96])
      assert.deepEqual(sizes.bg, [360, 180])
      assert.ok(b.bgImage.startsWith('data:image/jpeg'))
      assert.ok(sizes.mid[1] > 200 && sizes.mid[0] < 50, `centre ${sizes.mid}`)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a relay button: kind settings and the phones\' audio controls', async () => {
    const phones = [
      { clientId: 'c2', deviceName: 'Tablet', outputs: [], status: 'off', canSelect: false, canShowPicker: true, volume: 1.5, volumeSync: false, boost: true },
      { clientId: 'c1', deviceName: 'Pixel', outputs: [{ id: 'spk', name: 'Speaker' }, { id: 'bt', name: 'Buds' }], current: { id: 'bt', name: 'Buds' }, status: 'playing', canSelect: true, canShowPicker: false },
    ]
    const { page, problems, close } = await openPage({ seed: seed(), answers: { get_audio_outputs: phones } })
    try {
      await select(page, 'big')
      await page.click('[data-testid=fn-relay]')
      await page.locator('[data-testid=audio-outputs]', { hasText: 'One phone plays at a time.' }).waitFor()
      // Sorted by name: Pixel first; only it can choose an output, only the tablet shows the picker.
      assert.deepEqual(await page.locator('[data-client]').evaluateAll((els) => els.map((e) => e.dataset.client)), ['c1', 'c2'])
      assert.equal(await page.locator('[data-client=c1] [data-testid=audio-output-select]').inputValue(), 'bt')
      assert.equal(await page.locator('[data-client=c2] [data-testid=audio-output-select]').count(), 0)
      assert.equal(await page.locator('[data-client=c1] [data-testid=audio-picker]').count(), 0)
      assert.equal(await page.locator('[data-client=c2] [data-testid=audio-volume]').getAttribute('max'), '300')
      await page.locator('[data-client=c2] [data-testid=audio-play]').click()
      await page.locator('[data-client=c2] [data-testid=audio-boost]').uncheck()
      await page.locator('[data-client=c2] [data-testid=audio-picker]').click()
      await page.waitForFunction(() => window.__testBridge.calls.filter((c) => c.name.startsWith('set_audio')).length === 3)
      const sent = (await page.evaluate(() => window.__testBridge.calls.filter((c) => c.name.startsWith('set_audio')))).map((c) => [c.name, c.args])
      assert.deepEqual(sent, [
        ['set_audio_target', { clientId: 'c2' }],
        ['set_audio_volume', { clientId: 'c2', sync: null, volume: null, boost: false }],
        ['set_audio_output', { clientId: 'c2', outputId: 'picker' }],
      ])
      const b = await saveAndRead(page, 'big')
      assert.deepEqual({ kind: b.buttonKind, cfg: b.relayConfig, label: b.label }, { kind: 'relay', cfg: { data: 'audio', direction: 'toPhone' }, label: 'big' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('looks right in both languages and colour modes', async () => {
    for (const lang of ['vi', 'en'])
      for (const mode of ['light', 'dark']) {
        const { page, problems, close } = await openPage({ seed: seed({ 'ostrel-locale': lang, 'ostrel-mode': mode }) })
        try {
          await select(page, 'big')
          await page.click('[data-testid=hold-toggle]')
          await page.locator('[data-testid=nested-action]').waitFor()
          await page.screenshot({ path: join(SHOTS, `editor-function-${lang}-${mode}.png`) })
          await page.click('[data-testid=tab-style]')
          await page.locator('[data-testid=icon-grid] [data-icon]').first().waitFor()
          await page.screenshot({ path: join(SHOTS, `editor-style-${lang}-${mode}.png`) })
          assert.deepEqual(problems, [])
        } finally {
          await close()
        }
      }
  })
})

describe('pairing', () => {
  test('the QR code reads as the pairing payload; the tray opens it; Escape closes it', async () => {
    const { page, problems, close } = await openPage({ seed: seed({ 'ostrel-locale': 'vi' }) })
    try {
      await page.waitForFunction(() => window.__testBridge.listening('tray-open') > 0)
      await page.evaluate(() => window.__testBridge.emit('tray-open', 'qr'))
      const code = page.locator('[data-testid=qr-code] svg')
      await code.waitFor()
      const payload = 'ostrel://connect?v=1&host=192.168.1.5&wsPort=8089'
      assert.equal(await page.locator('[data-testid=pairing-payload]').innerText(), payload)
      const { data, side } = await page.evaluate(async () => {
        const svg = document.querySelector('[data-testid=qr-code] svg')
        const img = new Image()
        img.src = 'data:image/svg+xml;base64,' + btoa(new XMLSerializer().serializeToString(svg))
        await img.decode()
        const side = 400
        const c = document.createElement('canvas')
        c.width = c.height = side
        c.getContext('2d').drawImage(img, 0, 0, side, side)
        return { data: [...c.getContext('2d').getImageData(0, 0, side, side).data], side }
      })
      assert.equal(jsQR(new Uint8ClampedArray(data), side, side)?.data, payload)
      await page.screenshot({ path: join(SHOTS, 'pairing-vi.png') })
      await page.keyboard.press('Escape')
      await page.locator('[data-testid=pairing]').waitFor({ state: 'detached' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a device port that could not be opened is named on the dot and in the dialog from the bar and the tray, until a start binds', async () => {
    const info = (extra) => ({
      ip: '192.168.1.5', port: 8089, configuredWsPort: 8089, webEnabled: false, webPort: 8090, webReady: false, webBindError: null, ...extra,
    })
    const bound = info({ runningWsPort: 8089, wsReady: true, wsBindError: null })
    const failed = (error) => info({ runningWsPort: null, wsReady: false, wsBindError: { port: 8089, error: `Failed to bind WebSocket TCP port 8089: ${error}` } })
    const cases = [
      {
        locale: 'en', error: 'Address already in use (os error 98)',
        lines: ['Port 8089 could not be opened.', 'Another program is already using it.', 'Choose another port in Settings → Network; saving restarts the app on it.'],
        listening: 'Listening on port 8089.',
      },
      {
        locale: 'vi', error: 'Address already in use (os error 98)',
        lines: ['Không mở được cổng 8089.', 'Một chương trình khác đang dùng cổng này.', 'Hãy chọn cổng khác trong Cài đặt → Network; khi lưu, ứng dụng sẽ khởi động lại với cổng đó.'],
        listening: 'Đang nghe ở cổng 8089.',
      },
      {
        locale: 'en', error: 'Permission denied (os error 13)',
        lines: ['Port 8089 could not be opened.', 'The system does not let the app open it.', 'Choose another port in Settings → Network; saving restarts the app on it.'],
        listening: 'Listening on port 8089.',
      },
      {
        locale: 'vi', error: 'Cannot assign requested address (os error 99)',
        lines: ['Không mở được cổng 8089.', 'Hệ thống báo: Cannot assign requested address (os error 99)', 'Hãy chọn cổng khác trong Cài đặt → Network; khi lưu, ứng dụng sẽ khởi động lại với cổng đó.'],
        listening: 'Đang nghe ở cổng 8089.',
      },
    ]
    for (const c of cases) {
      const name = `${c.locale}: ${c.error}`
      // The page starts after the failed bind: it reads the failure from get_server_info.
      const { page, problems, close } = await openPage({ seed: seed({ 'ostrel-locale': c.locale }), answers: { get_server_info: failed(c.error) } })
      const dot = page.locator('[data-testid=listener-dot]')
      const dialogLines = async () => {
        await page.locator('[data-testid=pairing-failure]').waitFor()
        return page.locator('[data-testid=pairing-waiting] p').allInnerTexts()
      }
      const closeDialog = async () => {
        await page.keyboard.press('Escape')
        await page.locator('[data-testid=pairing-waiting]').waitFor({ state: 'detached' })
      }
      try {
        await page.locator('[data-testid=listener-dot].warning').and(page.locator('[title]')).waitFor()
        assert.equal(await dot.getAttribute('title'), c.lines.join(' '), name)
        await page.click('[data-testid=qr-button]')
        assert.deepEqual(await dialogLines(), c.lines, name)
        await page.screenshot({ path: join(SHOTS, `pairing-port-failed-${c.locale}.png`) })
        await closeDialog()

        // A later start binds: the dot and the dialog are as before.
        await page.evaluate((v) => (window.__testBridge.answers.get_server_info = v), bound)
        await page.evaluate(() => window.__testBridge.emit('server-ready', { port: 8089 }))
        await page.locator('[data-testid=listener-dot].online').waitFor()
        assert.equal(await dot.getAttribute('title'), c.listening, name)
        await page.evaluate(() => window.__testBridge.emit('tray-open', 'qr'))
        await page.locator('[data-testid=qr-code] svg').waitFor()
        await page.keyboard.press('Escape')
        await page.locator('[data-testid=pairing]').waitFor({ state: 'detached' })

        // The failure as an event, the dialog opened from the tray.
        await page.evaluate((v) => (window.__testBridge.answers.get_server_info = v), failed(c.error))
        await page.evaluate((e) => window.__testBridge.emit('server-error', { port: 8089, error: `Failed to bind WebSocket TCP port 8089: ${e}` }), c.error)
        await page.locator('[data-testid=listener-dot].warning').waitFor()
        assert.equal(await dot.getAttribute('title'), c.lines.join(' '), name)
        await page.evaluate(() => window.__testBridge.emit('tray-open', 'qr'))
        assert.deepEqual(await dialogLines(), c.lines, name)
        await closeDialog()
        assert.deepEqual(problems, [], name)
      } finally {
        await close()
      }
    }
  })
})
