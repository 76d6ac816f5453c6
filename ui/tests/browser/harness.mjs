// The built page in Debian's Chromium with the stand-in shell: a static server for ui/dist,
// a fresh browser profile per page, and helpers to read what reached the core.
import { after, before } from 'node:test'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { startServer } from './server.mjs'

export const UI = new URL('../..', import.meta.url).pathname
export const SHOTS = join(UI, 'test-output/screenshots')
const BRIDGE = join(UI, 'tests/browser/test-bridge.js')
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run']

let server
const profiles = []
before(async () => {
  server = await startServer(join(UI, 'dist'))
  mkdirSync(SHOTS, { recursive: true })
})
after(async () => {
  await server?.close()
  for (const dir of profiles) rmSync(dir, { recursive: true, force: true })
})

/** A fresh browser profile per page; only the test server is reachable. */
export async function openPage({ bridge = true, seed = {}, answers = {}, locale = 'en-US', width = 1280, height = 768, onRequest } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-chromium-'))
  profiles.push(dir)
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    args: FLAGS,
    viewport: { width, height },
    locale,
    acceptDownloads: true,
  })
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
  const page = ctx.pages()[0] ?? (await ctx.newPage())
  const problems = []
  if (onRequest) page.on('request', (r) => onRequest(new URL(r.url())))
  page.on('pageerror', (e) => problems.push(String(e)))
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text())
  })
  await page.goto(server.url)
  await page.waitForSelector('[data-testid=grid-box] [data-tile]')
  return { page, problems, close: () => ctx.close() }
}

export const calls = (page, name) => page.evaluate((n) => window.__testBridge.calls.filter((c) => c.name === n), name)
export const lastLayout = async (page) => (await calls(page, 'save_layout_config')).at(-1)?.args.layout
export const tiles = (page) => page.locator('[data-testid=grid-box] [data-tile]')
