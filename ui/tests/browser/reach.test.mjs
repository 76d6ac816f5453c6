// The largest text size in the smallest window, in both languages: every control of the top
// bar, the editors and the dialogs can be reached (scrolling inside its panel or dialog where
// needed); the page's tooltips go away when their control is pressed or covered; the help
// dialog keeps one height across its topics; long texts wrap where they should.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { openPage, SHOTS } from './harness.mjs'

// The minimum window at 100 %, shown at 160 %: the page lays out in 732 × 391 CSS pixels.
const SMALL = { width: 1172, height: 626, scale: 1.6 }
const LANGS = ['en', 'vi']

const openSmall = (lang, more = {}) =>
  openPage({ ...SMALL, ...more, seed: { 'ostrel-locale': lang, 'ostrel-ui-scale': '1.6', ...more.seed } })

/**
 * Brings each element matched into view the way a user would (its scrolling boxes scroll)
 * and lists what keeps one from being used: no size, outside the window, outside the panel
 * or dialog that holds it, clipped by a box around it, or covered by something else.
 */
async function unreachable(locator) {
  const found = []
  for (const el of await locator.all()) {
    const why = await el.evaluate((el) => {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
      const name = (e) => `${e.tagName.toLowerCase()}${e.dataset?.testid ? `[${e.dataset.testid}]` : ''}`
      const outside = (r, q) => r.left < q.left - 0.5 || r.top < q.top - 0.5 || r.right > q.right + 0.5 || r.bottom > q.bottom + 0.5
      const r = el.getBoundingClientRect()
      if (r.width < 1 || r.height < 1) return 'has no size'
      if (outside(r, { left: 0, top: 0, right: innerWidth, bottom: innerHeight })) return `is off screen (${Math.round(r.left)},${Math.round(r.top)})–(${Math.round(r.right)},${Math.round(r.bottom)})`
      const panel = el.closest('[role=dialog], [data-testid=top-bar], [data-testid=layout-editor], [data-testid=button-editor]')
      if (panel && outside(r, panel.getBoundingClientRect())) return `sticks out of ${name(panel)}`
      for (let p = el.parentElement; p && p !== panel; p = p.parentElement) {
        const s = getComputedStyle(p)
        const q = p.getBoundingClientRect()
        if (s.overflowX !== 'visible' && outside(r, q)) return `is cut by ${name(p)} (${Math.round(r.top)}–${Math.round(r.bottom)} in ${Math.round(q.top)}–${Math.round(q.bottom)})`
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return hit && el.contains(hit) ? '' : `is covered by ${hit ? name(hit) : 'nothing'}`
    })
    if (why) found.push(`${await el.evaluate((e) => e.dataset.testid || e.getAttribute('aria-label') || e.innerText.trim().slice(0, 30) || e.outerHTML.slice(0, 60))} ${why}`)
  }
  return found
}

const controls = (scope) => scope.locator('button:visible, input:visible, select:visible, textarea:visible')

describe('at 160 % in the smallest window', () => {
  test('the top bar and the layout editor keep every control within reach, saved or not', async () => {
    for (const lang of LANGS) {
      const { page, problems, close } = await openSmall(lang)
      try {
        await page.locator('[data-testid=endpoint]', { hasText: '192.168.1.5:8089' }).waitFor()
        assert.deepEqual(await unreachable(controls(page.locator('[data-testid=top-bar]'))), [], `top bar ${lang}`)
        // The address is shown whole, not cut to make room for the words around it.
        assert.ok(await page.locator('[data-testid=endpoint]').evaluate((e) => e.scrollWidth <= e.clientWidth), `address ${lang}`)
        assert.deepEqual(await unreachable(controls(page.locator('[data-testid=layout-editor]'))), [], `layout editor ${lang}`)

        // Unsaved changes bring Save and Discard into the same header.
        await page.click('[data-testid=add-button]')
        await page.locator('[data-testid=unsaved]').waitFor()
        assert.deepEqual(await unreachable(controls(page.locator('[data-testid=layout-editor]'))), [], `layout editor unsaved ${lang}`)
        await page.screenshot({ path: join(SHOTS, `reach-main-${lang}.png`) })
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })

  test('every dialog keeps its close button and every choice within reach', async () => {
    const apps = [{ name: 'Firefox ESR', path: '/usr/share/applications/firefox-esr.desktop' }]
    for (const lang of LANGS) {
      const { page, problems, close } = await openSmall(lang, { answers: { list_installed_apps: apps } })
      const dialog = page.locator('[role=dialog]')
      try {
        await page.click('[data-testid=settings-button]')
        await dialog.waitFor()
        assert.deepEqual(await unreachable(controls(dialog)), [], `settings ${lang}`)
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })

        await page.click('[data-testid=qr-button]')
        await page.locator('[data-testid=pairing]').waitFor()
        assert.deepEqual(await unreachable(controls(dialog)), [], `pairing ${lang}`)
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })

        await page.locator('[data-tile][data-button-id=btn_8]').click()
        await page.click('[data-testid=fn-command]')
        await page.click('[data-testid=command-samples]')
        for (const topic of ['browser', 'shortcut', 'firewall']) {
          await page.click(`[data-topic=${topic}]`)
          assert.deepEqual(await unreachable(controls(dialog)), [], `help ${topic} ${lang}`)
        }
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })

        await page.click('[data-testid=fn-app]')
        // The quick picks come from the installed list: wait for them, they move what is below.
        await page.locator('[data-testid=button-editor] button', { hasText: 'Firefox ESR' }).waitFor()
        assert.deepEqual(await unreachable(controls(page.locator('[data-testid=button-editor]'))), [], `button editor ${lang}`)
        // "Browse installed apps…" is shown whole in both languages.
        assert.ok(await page.locator('[data-testid=browse-apps]').evaluate((e) => e.scrollWidth <= e.clientWidth), `browse ${lang}`)
        await page.click('[data-testid=browse-apps]')
        await page.locator('[data-testid=app-row]').first().waitFor()
        assert.deepEqual(await unreachable(controls(dialog)), [], `app picker ${lang}`)
        await page.keyboard.press('Escape')
        await dialog.waitFor({ state: 'detached' })

        // A saved port whose restart fails: the longest form of the restart dialog.
        await page.evaluate(() => {
          window.__OSTREL_SHELL__.process.restart = async () => {
            throw new Error('restart refused')
          }
        })
        await page.click('[data-testid=settings-button]')
        await page.locator('[data-testid=ws-port]').fill('9000')
        await page.click('[data-testid=save-network]')
        await page.locator('[data-testid=restart-close]').waitFor()
        assert.deepEqual(await unreachable(controls(page.locator('[data-testid=restart-dialog]'))), [], `restart ${lang}`)
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })

  test('the pairing payload wraps between its fields and a step\'s command shows two lines', async () => {
    for (const lang of LANGS) {
      const { page, problems, close } = await openSmall(lang)
      try {
        await page.click('[data-testid=qr-button]')
        const payload = page.locator('[data-testid=pairing-payload]')
        // The character before each line break, read from where each character is drawn.
        const breaks = await payload.evaluate((code) => {
          const text = code.textContent
          const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT)
          const tops = []
          for (let node = walker.nextNode(); node; node = walker.nextNode())
            for (let i = 0; i < node.length; i++) {
              const range = document.createRange()
              range.setStart(node, i)
              range.setEnd(node, i + 1)
              tops.push(range.getBoundingClientRect().top)
            }
          return { text, after: tops.flatMap((top, i) => (i > 0 && top > tops[i - 1] + 1 ? [text[i - 1]] : [])) }
        })
        assert.equal(breaks.text, 'ostrel://connect?v=1&host=192.168.1.5&wsPort=8089')
        assert.ok(breaks.after.length > 0, `the payload fits one line in ${lang}: nothing was checked`)
        assert.ok(breaks.after.every((c) => c === '?' || c === '&'), `${lang}: breaks after ${JSON.stringify(breaks.after)}`)
        await page.keyboard.press('Escape')

        await page.locator('[data-tile][data-button-id=btn_8]').click()
        await page.click('[data-testid=steps-toggle]')
        await page.click('[data-testid=step-add]')
        const step = page.locator('[data-testid=nested-action]').last()
        await step.locator('button.chip', { hasText: lang === 'vi' ? 'Lệnh' : 'Command' }).click()
        const lines = await step.locator('textarea').evaluate((e) => e.clientHeight / parseFloat(getComputedStyle(e).lineHeight))
        assert.ok(lines >= 2, `${lang}: the command field shows ${lines.toFixed(2)} lines`)
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })
})

describe('tooltips and the help dialog', () => {
  test('a tooltip shows on a resting pointer and goes when its control is pressed or covered', async () => {
    const { page, problems, close } = await openPage()
    const tip = page.locator('[role=tooltip]')
    try {
      const sync = page.locator('[data-testid=sync]')
      await sync.hover()
      await tip.filter({ hasText: 'Save the layout and send it to every phone' }).waitFor()
      // The engine must not show its own tooltip for the same control.
      assert.equal(await sync.getAttribute('title'), null)
      await sync.click()
      await tip.waitFor({ state: 'hidden' })

      // A dialog opened from elsewhere (the tray) over a control with its tip up.
      await page.locator('[data-testid=settings-button]').hover()
      await tip.filter({ hasText: 'Settings' }).waitFor()
      await page.evaluate(() => window.__testBridge.emit('tray-open', 'settings'))
      await page.locator('[role=dialog]').waitFor()
      await tip.waitFor({ state: 'hidden' })
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })

  test('the help dialog keeps one height whichever topic is open', async () => {
    for (const size of [{}, { ...SMALL, lang: 'vi' }]) {
      const { page, problems, close } = await openPage({ ...size, seed: { 'ostrel-locale': size.lang ?? 'en', 'ostrel-ui-scale': String(size.scale ?? 1) } })
      try {
        await page.locator('[data-tile][data-button-id=btn_8]').click()
        await page.click('[data-testid=fn-command]')
        await page.click('[data-testid=command-samples]')
        const heights = {}
        for (const topic of ['browser', 'shortcut', 'firewall']) {
          await page.click(`[data-topic=${topic}]`)
          await page.locator(`[data-topic=${topic}].active`).waitFor()
          heights[topic] = (await page.locator('[role=dialog]').boundingBox()).height
        }
        assert.equal(new Set(Object.values(heights)).size, 1, JSON.stringify(heights))
        assert.deepEqual(problems, [])
      } finally {
        await close()
      }
    }
  })
})
