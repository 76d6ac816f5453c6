// The built page in Debian's Chromium, with a stand-in shell recording what reached the
// core. Screenshots land in test-output/screenshots for a person to look at.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { calls, lastLayout, openPage, SHOTS, tiles } from './harness.mjs'

function assertNoOverlaps(buttons) {
  for (let i = 0; i < buttons.length; i++)
    for (let j = i + 1; j < buttons.length; j++) {
      const a = buttons[i], b = buttons[j]
      const hit = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h
      assert.ok(!hit, `${a.id} overlaps ${b.id}`)
    }
}

/** Drags with the primary button from one point to another in small steps. */
async function dragBy(page, from, dx, dy) {
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + (dx * i) / 8, from.y + (dy * i) / 8)
}

async function cellSize(page) {
  const box = await page.locator('[data-testid=grid-box]').boundingBox()
  const cols = Number(await page.locator('[data-testid=cols-value]').textContent()) * 3
  const rows = Number(await page.locator('[data-testid=rows-value]').textContent()) * 3
  return { box, w: box.width / cols, h: box.height / rows }
}

describe('dashboard', () => {
  test('renders in both languages and both colour modes', async () => {
    const cases = [
      { lang: 'vi', mode: 'light', computer: 'Máy tính của bạn', title: 'Bàn phím của bạn', bg: 'rgb(244, 244, 249)' },
      { lang: 'vi', mode: 'dark', computer: 'Máy tính của bạn', title: 'Bàn phím của bạn', bg: 'rgb(18, 19, 32)' },
      { lang: 'en', mode: 'light', computer: 'Your computer', title: 'Your pad', bg: 'rgb(244, 244, 249)' },
      { lang: 'en', mode: 'dark', computer: 'Your computer', title: 'Your pad', bg: 'rgb(18, 19, 32)' },
    ]
    for (const c of cases) {
      const { page, problems, close } = await openPage({ seed: { 'ostrel-locale': c.lang, 'ostrel-mode': c.mode } })
      try {
        await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'get_server_info'))
        await page.locator('[data-testid=endpoint]', { hasText: '192.168.1.5:8089' }).waitFor()
        const root = await page.evaluate(() => ({ lang: document.documentElement.lang, mode: document.documentElement.dataset.mode, bg: getComputedStyle(document.body).backgroundColor }))
        assert.deepEqual(root, { lang: c.lang, mode: c.mode, bg: c.bg })
        assert.match(await page.locator('[data-testid=top-bar]').innerText(), new RegExp(c.computer))
        assert.match(await page.locator('[data-testid=layout-editor] h1').innerText(), new RegExp(c.title))
        assert.equal(await tiles(page).count(), 9)
        const locales = await calls(page, 'set_app_locale')
        assert.deepEqual(locales.at(-1).args, { locale: c.lang })
        // Nothing stored anywhere: the default is pushed to the core once at start.
        await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'save_layout_config'))
        assert.equal((await calls(page, 'save_layout_config')).length, 1)
        await tiles(page).nth(2).click()
        await page.screenshot({ path: join(SHOTS, `dashboard-${c.lang}-${c.mode}.png`) })
        await page.click('[data-testid=settings-button]')
        await page.locator('[role=dialog]').waitFor()
        await page.screenshot({ path: join(SHOTS, `settings-${c.lang}-${c.mode}.png`) })
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })

  test('a button is added, dragged, resized and saved as the document the core expects', async () => {
    const { page, problems, close } = await openPage()
    try {
      await page.click('[data-testid=add-button]')
      assert.equal(await tiles(page).count(), 10)
      await page.locator('[data-testid=unsaved]').waitFor()
      const added = page.locator('[data-tile].selected')
      const id = await added.getAttribute('data-button-id')
      assert.match(id, /^btn_\d+$/)

      // Move it from (3,6) onto the first button at (0,0): the first button is pushed away.
      const cell = await cellSize(page)
      const start = await added.boundingBox()
      await dragBy(page, { x: start.x + start.width / 2, y: start.y + start.height / 2 }, -3 * cell.w, -6 * cell.h)
      assert.equal(await page.locator('[data-testid=drag-badge]').textContent(), '1,1')
      await page.screenshot({ path: join(SHOTS, 'drag-in-progress.png') })
      await page.mouse.up()

      // Widen it by one large cell from its right edge.
      await page.locator(`[data-button-id="${id}"]`).hover()
      const handle = await page.locator(`[data-button-id="${id}"] [data-handle=e]`).boundingBox()
      await dragBy(page, { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }, 3 * cell.w, 0)
      assert.equal(await page.locator('[data-testid=drag-badge]').textContent(), '6×3')
      await page.mouse.up()
      assert.equal(await page.locator('[data-testid=selected-geometry]').textContent(), '1,1 · 6×3')
      await page.screenshot({ path: join(SHOTS, 'after-resize.png') })

      await page.click('[data-testid=save]')
      await page.locator('[data-testid=unsaved]').waitFor({ state: 'hidden' })
      const layout = await lastLayout(page)
      assert.equal(layout.activeBoardId, 'board_1')
      assert.equal(layout.boards.length, 1)
      const board = layout.boards[0]
      assert.equal(board.gridUnit, 3)
      assert.equal(board.name, 'Main board')
      assert.deepEqual([layout.rows, layout.cols], [board.rows, board.cols])
      assert.equal(layout.rows % 3, 0)
      assert.equal(layout.cols % 3, 0)
      assert.deepEqual(layout.pages, board.pages)
      assert.deepEqual(layout.buttons, layout.pages[0].buttons)
      assert.ok(!('theme' in layout) && !('accentColor' in layout))
      const buttons = layout.pages[0].buttons
      const mine = buttons.find((b) => b.id === id)
      assert.deepEqual(
        { x: mine.x, y: mine.y, w: mine.w, h: mine.h, label: mine.label, icon: mine.icon, actionType: mine.actionType, shortcutValue: mine.shortcutValue, backgroundColor: mine.backgroundColor },
        { x: 0, y: 0, w: 6, h: 3, label: 'Button 10', icon: 'mdi:button', actionType: 'shortcut', shortcutValue: 'Ctrl+F1', backgroundColor: '#ea580c' },
      )
      assertNoOverlaps(buttons)
      for (const b of buttons) assert.ok(b.x + b.w <= layout.cols && b.y + b.h <= layout.rows, `${b.id} inside the grid`)
      for (const name of ['mdi:button', 'lucide:copy', 'lucide:terminal']) {
        assert.match(layout.iconData[name].body, /<path|<g|<rect|<circle/)
        assert.equal(layout.iconData[name].width, 24)
      }
      const stored = await page.evaluate(() => ({ saved: localStorage.getItem('local_layout'), draft: localStorage.getItem('local_layout_draft') }))
      assert.equal(stored.draft, null)
      assert.deepEqual(JSON.parse(stored.saved), layout)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('dragging past the right edge grows the grid by one large cell', async () => {
    const { page, problems, close } = await openPage()
    try {
      const cell = await cellSize(page)
      const tile = page.locator('[data-button-id=btn_9]')
      const box = await tile.boundingBox()
      const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
      // Pointer to the grid's right edge: three spare columns appear beyond it.
      await dragBy(page, from, cell.box.x + cell.box.width - 4 - from.x, 0)
      await page.mouse.move(cell.box.x + cell.box.width - 2, from.y)
      const badge = await page.locator('[data-testid=drag-badge]').textContent()
      assert.match(badge, /· grid 5×3$/)
      await page.screenshot({ path: join(SHOTS, 'drag-grow.png') })
      await page.mouse.up()
      assert.equal(await page.locator('[data-testid=cols-value]').textContent(), '5')
      await page.keyboard.press('Control+s')
      await page.locator('[data-testid=unsaved]').waitFor({ state: 'hidden' })
      const layout = await lastLayout(page)
      assert.equal(layout.cols, 15)
      const moved = layout.buttons.find((b) => b.id === 'btn_9')
      assert.ok(moved.x + moved.w > 12, 'the button reaches into the new columns')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('keyboard: arrows move, Shift+arrows resize, copy and paste, Delete removes', async () => {
    const { page, problems, close } = await openPage()
    try {
      await page.locator('[data-button-id=btn_9]').click()
      const geometry = page.locator('[data-testid=selected-geometry]')
      assert.equal(await geometry.textContent(), '1,7 · 3×3')
      await page.keyboard.press('ArrowRight')
      assert.equal(await geometry.textContent(), '2,7 · 3×3')
      await page.keyboard.press('Shift+ArrowRight')
      await page.keyboard.press('Shift+ArrowUp')
      assert.equal(await geometry.textContent(), '2,7 · 4×2')
      await page.keyboard.press('Control+c')
      await page.keyboard.press('Control+v')
      assert.equal(await tiles(page).count(), 10)
      assert.match(await page.locator('[data-testid=button-editor]').innerText(), /Lock \(copy\)/)
      await page.keyboard.press('Delete')
      assert.equal(await tiles(page).count(), 9)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('"board-changed" switches the board, its colour mode, and pushes while clean', async () => {
    const two = {
      activeBoardId: 'board_a',
      boards: [
        { id: 'board_a', name: 'Work', rows: 9, cols: 12, gridUnit: 3, theme: 'midnight', pages: [{ id: 'pa', name: 'Page 1', buttons: [{ id: 'a1', label: 'Alpha', icon: 'lucide:star', backgroundColor: '#2563eb', actionType: 'shortcut', x: 0, y: 0, w: 3, h: 3 }] }] },
        { id: 'board_b', name: 'Play', rows: 9, cols: 12, gridUnit: 3, theme: 'light', accentColor: '#059669', pages: [{ id: 'pb', name: 'Page 1', buttons: [{ id: 'b1', label: 'Beta', icon: 'lucide:music', backgroundColor: '#db2777', actionType: 'media', mediaAction: 'play_pause', x: 3, y: 3, w: 6, h: 3 }] }] },
      ],
    }
    const { page, problems, close } = await openPage({ seed: { local_layout: JSON.stringify(two), 'ostrel-mode': 'dark' } })
    try {
      await page.waitForFunction(() => window.__testBridge.listening('board-changed') > 0)
      await page.evaluate(() => window.__testBridge.emit('board-changed', 'board_b'))
      await page.locator('[data-board-id=board_b].active').waitFor()
      assert.equal(await tiles(page).count(), 1)
      assert.equal(await tiles(page).first().getAttribute('data-button-id'), 'b1')
      assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'light')
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--brand').trim()), '#059669')
      const layout = await lastLayout(page)
      assert.equal(layout.activeBoardId, 'board_b')
      assert.deepEqual(layout.buttons.map((b) => b.id), ['b1'])
      assert.equal(layout.accentColor, '#059669')
      await page.screenshot({ path: join(SHOTS, 'board-changed.png') })

      // An unknown board changes nothing.
      const before = (await calls(page, 'save_layout_config')).length
      await page.evaluate(() => window.__testBridge.emit('board-changed', 'board_zzz'))
      await page.locator('[data-board-id=board_b].active').waitFor()
      assert.equal((await calls(page, 'save_layout_config')).length, before)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('an accent a device sets recolours the window at once and ends on the last of a burst', async () => {
    const { page, problems, close } = await openPage()
    try {
      await page.waitForFunction(() => window.__testBridge.listening('accent-changed') > 0)
      await page.locator('[data-testid=add-button]').waitFor()
      // Emits the colours in one go, then reads the styles as the next frame paints them: every
      // frame of a running transition would repaint the window.
      const emitted = (colors) =>
        page.evaluate((list) => {
          for (const color of list) window.__testBridge.emit('accent-changed', color)
          const root = document.documentElement
          void root.offsetWidth
          return {
            brand: getComputedStyle(root).getPropertyValue('--brand').trim(),
            button: getComputedStyle(document.querySelector('[data-testid=add-button]')).backgroundColor,
            transitions: document.getAnimations().filter((a) => a instanceof CSSTransition).length,
          }
        }, colors)
      const initial = await emitted([])
      assert.deepEqual(await emitted(['#dc2626']), { brand: '#dc2626', button: 'rgb(220, 38, 38)', transitions: 0 })
      assert.deepEqual(await emitted(['#111111', '#222222', '#059669']), { brand: '#059669', button: 'rgb(5, 150, 105)', transitions: 0 })
      assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('local_layout')).accentColor), '#059669')
      // No colour: back to the mode's own.
      assert.deepEqual(await emitted(['']), { ...initial, transitions: 0 })
      // The controls' hover transitions come back once the new colours are drawn.
      await page.waitForFunction(() => !document.documentElement.classList.contains('recoloring'))
      assert.match(await page.locator('[data-testid=add-button]').evaluate((b) => getComputedStyle(b).transitionDuration), /0\.12s/)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a board a device switches while the view still loads reaches the page', async () => {
    const two = {
      activeBoardId: 'board_a',
      boards: [
        { id: 'board_a', name: 'Work', rows: 9, cols: 12, gridUnit: 3, pages: [{ id: 'pa', name: 'Page 1', buttons: [{ id: 'a1', label: 'Alpha', icon: 'lucide:star', actionType: 'shortcut', x: 0, y: 0, w: 3, h: 3 }] }] },
        { id: 'board_b', name: 'Play', rows: 9, cols: 12, gridUnit: 3, pages: [{ id: 'pb', name: 'Page 1', buttons: [{ id: 'b1', label: 'Beta', icon: 'lucide:music', actionType: 'media', mediaAction: 'play_pause', x: 0, y: 0, w: 3, h: 3 }] }] },
      ],
    }
    let release
    const until = new Promise((resolve) => (release = resolve))
    const { page, problems, close } = await openPage({ seed: { local_layout: JSON.stringify(two) }, hold: { match: /\/DashboardView[^/]*\.js$/, until } })
    try {
      await page.waitForFunction(() => window.__testBridge.listening('board-changed') > 0)
      await page.evaluate(() => window.__testBridge.emit('board-changed', 'board_b'))
      release()
      await page.locator('[data-board-id=board_b].active').waitFor()
      assert.equal((await lastLayout(page))?.activeBoardId, 'board_b')
      assert.deepEqual(problems, [])
    } finally {
      release()
      await close()
    }
  })

  test('a draft survives a reload and is not pushed to the core', async () => {
    const { page, problems, close } = await openPage()
    try {
      await page.click('[data-testid=add-button]')
      await page.locator('[data-testid=unsaved]').waitFor()
      await page.reload()
      await page.waitForSelector('[data-testid=grid-box] [data-tile]')
      await page.locator('[data-testid=unsaved]').waitFor()
      assert.equal(await tiles(page).count(), 10)
      await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'get_server_info'))
      assert.equal((await calls(page, 'save_layout_config')).length, 0)

      await page.click('[data-testid=discard]')
      assert.equal(await tiles(page).count(), 9)
      assert.equal(await page.evaluate(() => localStorage.getItem('local_layout_draft')), null)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('an exported file imports back to the same layout', async () => {
    const { page, problems, close } = await openPage()
    const file = join(mkdtempSync(join(tmpdir(), 'ostrel-export-')), 'ostrel-export.json')
    try {
      await page.click('[data-testid=add-button]')
      // The export carries the drawings of the icons loaded by then: wait for the new one's.
      await page.locator('[data-tile].selected svg.iconify--mdi').waitFor()
      await page.click('[data-testid=add-board]')
      await page.click('[data-testid=settings-button]')
      await page.click('[data-testid=export]')
      await page.locator('[data-testid=toast]', { hasText: 'Layout exported.' }).waitFor()
      const [exp] = await calls(page, 'export_layout_to_path')
      assert.equal(exp.args.path, '/tmp/ostrel-export.json')
      // Unsaved changes travel with the export.
      assert.equal(exp.args.layout.boards.length, 2)
      assert.equal(exp.args.layout.boards[0].pages[0].buttons.length, 10)
      writeFileSync(file, JSON.stringify(exp.args.layout, null, 2))

      await page.keyboard.press('Escape')
      await page.click('[data-testid=discard]')
      assert.equal(await page.locator('[data-board-id]').count(), 1)

      await page.click('[data-testid=settings-button]')
      await page.setInputFiles('[data-testid=import-file]', file)
      await page.locator('[data-testid=toast]', { hasText: 'Imported ostrel-export.json' }).waitFor()
      await page.keyboard.press('Escape')
      await page.locator('[data-testid=unsaved]').waitFor()
      assert.equal(await page.locator('[data-board-id]').count(), 2)
      await page.screenshot({ path: join(SHOTS, 'after-import.png') })

      await page.click('[data-testid=save]')
      await page.locator('[data-testid=unsaved]').waitFor({ state: 'hidden' })
      const saved = await lastLayout(page)
      // Pages without a name of their own are named on import; everything else is equal.
      const unnamed = (d) => JSON.parse(JSON.stringify(d), (k, v) => (v && typeof v === 'object' && Array.isArray(v.buttons) ? { ...v, name: undefined } : v))
      assert.deepEqual(unnamed(saved), unnamed(exp.args.layout))
      assert.equal(saved.boards[0].pages[0].name, 'Page 1')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a bad import file is refused with its reason', async () => {
    const { page, close } = await openPage()
    const file = join(mkdtempSync(join(tmpdir(), 'ostrel-bad-')), 'bad.json')
    try {
      writeFileSync(file, JSON.stringify({ rows: '3', cols: 4, buttons: [] }))
      await page.click('[data-testid=settings-button]')
      await page.setInputFiles('[data-testid=import-file]', file)
      await page.locator('[data-testid=toast]', { hasText: 'Import failed: Missing rows/cols fields' }).waitFor()
      assert.equal(await page.locator('[data-testid=unsaved]').isVisible(), false)
    } finally {
      await close()
    }
  })

  test('when keys cannot reach the windows, the banner and the panel say what to do on Linux', async () => {
    const cases = [
      { lang: 'en', banner: 'Keys reach every window only in an X11 session.', advice: /^In a Wayland session keys from buttons reach X11 applications only;.*choose an X11 session at the login screen/ },
      { lang: 'vi', banner: 'Phím chỉ tới được mọi cửa sổ trong phiên X11.', advice: /^Trong phiên Wayland, phím từ các nút chỉ tới được các ứng dụng X11;.*chọn phiên X11 ở màn hình đăng nhập/ },
    ]
    const missing = { trusted: false, bundleIdentifier: 'com.nordwyn.ostrel.app', executablePath: '/usr/bin/ostrel-companion', appBundlePath: null, isPackagedApp: false, recommendedAction: 'open_settings' }
    for (const c of cases) {
      const { page, problems, close } = await openPage({ seed: { 'ostrel-locale': c.lang }, answers: { get_input_permission_diagnostics: missing } })
      try {
        const banner = page.locator('button.banner')
        await banner.waitFor()
        assert.ok((await banner.innerText()).includes(c.banner), await banner.innerText())
        assert.doesNotMatch(await banner.innerText(), /Accessibility|Trợ năng/)
        await page.screenshot({ path: join(SHOTS, `permission-banner-${c.lang}.png`) })
        const checks = (await calls(page, 'get_input_permission_diagnostics')).length
        await banner.click()
        const panel = page.locator('[data-testid=permission-panel]')
        await panel.waitFor()
        assert.match(await panel.locator('[data-testid=permission-advice]').innerText(), c.advice)
        assert.doesNotMatch(await panel.innerText(), /macOS|System Settings/)
        // The banner checks again; so does the panel's button.
        await page.waitForFunction((n) => window.__testBridge.calls.filter((x) => x.name === 'get_input_permission_diagnostics').length > n, checks)
        // The settings scroll to the panel: it has settled once its group is the one in view.
        await page.locator('[data-group=permissions].active').waitFor()
        await page.screenshot({ path: join(SHOTS, `permission-panel-${c.lang}.png`) })
        const before = (await calls(page, 'get_input_permission_diagnostics')).length
        // Granted with the press itself: a poll every 3 s checks too, and one that saw the
        // grant before the click would take the panel away under the pointer.
        await page.evaluate(() =>
          document.addEventListener(
            'pointerdown',
            (e) => {
              if (e.target.closest('[data-testid=permission-panel] button'))
                window.__testBridge.answers.get_input_permission_diagnostics = { trusted: true, recommendedAction: 'allow' }
            },
            { capture: true },
          ),
        )
        await panel.locator('button').click()
        await panel.waitFor({ state: 'detached' })
        await banner.waitFor({ state: 'detached' })
        assert.ok((await calls(page, 'get_input_permission_diagnostics')).length > before)
        assert.equal((await calls(page, 'open_accessibility_settings')).length, 0)
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })

  test('with empty storage the page shows the layout the core has stored and pushes nothing', async () => {
    const stored = {
      activeBoardId: 'studio',
      boards: [{ id: 'studio', name: 'Studio Deck', gridUnit: 3, rows: 9, cols: 12, pages: [{ id: 'p1', name: 'Mix', buttons: [{ id: 'b1', label: 'Mute mic', x: 0, y: 0, w: 3, h: 3 }] }] }],
    }
    const { page, problems, close } = await openPage({ seed: { 'ostrel-locale': 'en' }, answers: { load_layout_config: stored } })
    try {
      await page.locator('[data-board-id=studio].active').waitFor()
      assert.equal(await tiles(page).count(), 1)
      await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'get_server_info'))
      assert.deepEqual(await calls(page, 'save_layout_config'), [])
      assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('local_layout'))).activeBoardId, 'studio')
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('a failed save shows the core\'s error and the layout stays unsaved', async () => {
    const { page, close } = await openPage({ seed: { 'ostrel-locale': 'vi' } })
    try {
      await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'save_layout_config'))
      const savedBefore = await page.evaluate(() => localStorage.getItem('local_layout'))
      const error = 'Failed committing layout file: No space left on device (os error 28)'
      await page.evaluate((e) => (window.__testBridge.failures.save_layout_config = e), error)
      await page.click('[data-testid=add-button]')
      await page.click('[data-testid=save]')
      await page.locator('[data-testid=toast]', { hasText: error }).waitFor()
      assert.equal(await page.locator('[data-testid=unsaved]').isVisible(), true)
      assert.equal(await page.evaluate(() => localStorage.getItem('local_layout')), savedBefore)
      await page.screenshot({ path: join(SHOTS, 'save-failed-vi.png') })
    } finally {
      await close()
    }
  })

  test('while the layout is saved, Save and Discard take neither a click nor the focus', async () => {
    const { page, problems, close } = await openPage()
    try {
      await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'save_layout_config'))
      const saves = (await calls(page, 'save_layout_config')).length
      for (const id of ['save', 'discard']) {
        const control = page.locator(`[data-testid=${id}]`)
        assert.equal(await control.isVisible(), false, id)
        const box = await control.boundingBox()
        if (box) await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
      }
      await page.focus('[data-testid=arrange]')
      await page.keyboard.press('Shift+Tab')
      assert.ok(!['save', 'discard'].includes(await page.evaluate(() => document.activeElement?.dataset?.testid)))
      // A click that reached Save would have stored the layout, or marked it saved again.
      await page.click('[data-testid=add-button]')
      await page.locator('[data-testid=unsaved]').waitFor()
      assert.equal((await calls(page, 'save_layout_config')).length, saves)
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('an inactive page tab carries no controls: a click on it only selects it', async () => {
    const { page, problems, close } = await openPage()
    try {
      await page.click('[data-testid=add-page]')
      const first = page.locator('[data-page-index="0"]')
      await page.locator('[data-page-index="1"].active').waitFor()
      assert.equal(await first.locator('button').count(), 0)
      const box = await first.boundingBox()
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2)
      await page.locator('[data-page-index="0"].active').waitFor()
      assert.equal(await page.locator('[data-page-index]').count(), 2)
      assert.equal(await page.locator('[data-page-index="0"] [data-testid=delete-page]').count(), 1)
      await page.screenshot({ path: join(SHOTS, 'page-tabs.png') })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('runs in a plain browser without the shell', async () => {
    const { page, problems, close } = await openPage({ bridge: false, locale: 'vi-VN' })
    try {
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi')
      assert.equal(await page.locator('[data-testid=endpoint]').textContent(), '—')
      assert.ok(await page.locator('[data-testid=qr-button]').isDisabled())
      await page.click('[data-testid=settings-button]')
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-testid=export]')])
      assert.match(download.suggestedFilename(), /^ostrel-layout-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$/)
      const text = readFileSync(await download.path(), 'utf8')
      assert.ok(text.startsWith('{\n  "'))
      const board = JSON.parse(text).boards[0]
      assert.equal(board.id, 'board_1')
      // The first layout is the Linux one, as the core's own.
      assert.deepEqual(board.pages[0].buttons.map((b) => b.shortcutValue ?? b.mediaAction ?? b.appPath), [
        'Ctrl+C', 'Ctrl+V', 'Print', 'Ctrl+F', 'play_pause', 'volume_up', 'volume_down', 'Ctrl+Alt+T', 'Meta+L',
      ])
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
