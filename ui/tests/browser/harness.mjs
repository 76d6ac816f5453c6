// The built page in Debian's Chromium with the stand-in shell: a static server for ui/dist,
// one browser per test file with a fresh context (its own storage) per page, and helpers to
// read what reached the core.
import { after, before } from 'node:test'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { startServer } from './server.mjs'

export const UI = new URL('../..', import.meta.url).pathname
export const SHOTS = join(UI, 'test-output/screenshots')
const BRIDGE = join(UI, 'tests/browser/test-bridge.js')
const MAC_AGENT = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)'
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run']

let server
let browser
before(async () => {
  ;[server, browser] = await Promise.all([
    startServer(join(UI, 'dist')),
    chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS }),
  ])
  mkdirSync(SHOTS, { recursive: true })
})
after(async () => {
  await browser?.close()
  await server?.close()
})

/**
 * A fresh context per page (nothing stored from another test); only the test server is
 * reachable. `scale` shows the window as the interface scale does: a window of `width` ×
 * `height` device pixels zoomed, so the page lays out in fewer CSS pixels.
 */
export async function openPage({ bridge = true, seed = {}, answers = {}, locale = 'en-US', width = 1280, height = 768, scale = 1, mac = false, onRequest, hold } = {}) {
  const ctx = await browser.newContext({
    viewport: { width: Math.round(width / scale), height: Math.round(height / scale) },
    deviceScaleFactor: scale,
    locale,
    acceptDownloads: true,
    // The page takes the platform from the browser: `mac` makes it the macOS program.
    ...(mac ? { userAgent: MAC_AGENT } : {}),
  })
  // Copy buttons write to the clipboard.
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin })
  // Every wait is for the event a test checks; the limit only ends a hang. Playwright's 30 s
  // was passed by a page load on two cores kept busy by other work.
  ctx.setDefaultTimeout(120_000)
  await ctx.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()))
  if (bridge) {
    await ctx.addInitScript({ path: BRIDGE })
    await ctx.addInitScript((a) => Object.assign(window.__testBridge.answers, a), answers)
  }
  // Seeds local storage once per profile, so a reload sees what the page itself wrote.
  await ctx.addInitScript((entries) => {
    if (sessionStorage.getItem('__seeded')) return
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    sessionStorage.setItem('__seeded', '1')
  }, seed)
  // `hold`: requests whose path matches wait for `until`; the page is handed over without
  // waiting for its grid.
  if (hold) await ctx.route((url) => hold.match.test(url.pathname), async (route) => { await hold.until; await route.continue() })
  const page = ctx.pages()[0] ?? (await ctx.newPage())
  const problems = []
  if (onRequest) page.on('request', (r) => onRequest(new URL(r.url())))
  page.on('pageerror', (e) => problems.push(String(e)))
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text())
  })
  await page.goto(server.url)
  if (!hold) await page.waitForSelector('[data-testid=grid-box] [data-tile]')
  return { page, problems, close: () => ctx.close() }
}

export const calls = (page, name) => page.evaluate((n) => window.__testBridge.calls.filter((c) => c.name === n), name)
export const lastLayout = async (page) => (await calls(page, 'save_layout_config')).at(-1)?.args.layout
export const tiles = (page) => page.locator('[data-testid=grid-box] [data-tile]')

/**
 * What is cut off or sticks out inside a dialog: elements reaching past the dialog's sides,
 * and boxes that clip their own content sideways (text cut short, a sideways scroll bar).
 * Elements marked to shorten their text with an ellipsis are not counted.
 */
export const cutOff = (page, selector = '[role=dialog]') =>
  page.locator(selector).evaluate((root) => {
    const box = root.getBoundingClientRect()
    const name = (el) => `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${(el.innerText ?? '').trim().slice(0, 40)}"`
    const found = []
    for (const el of root.querySelectorAll('*')) {
      const r = el.getBoundingClientRect()
      if (!r.width || !r.height) continue
      if (r.left < box.left - 1 || r.right > box.right + 1) found.push(`${name(el)} sticks out`)
      const style = getComputedStyle(el)
      if (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || style.textOverflow === 'ellipsis') continue
      if (style.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1) found.push(`${name(el)} is cut (${el.scrollWidth} > ${el.clientWidth})`)
    }
    return found
  })
