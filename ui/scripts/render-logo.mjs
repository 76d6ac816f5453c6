// Renders public/logo.svg to public/logo.png (256 px) with the system's Chromium.
// Run by hand after changing the drawing; the PNG is committed.
import { chromium } from 'playwright-core'
import { mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const root = new URL('..', import.meta.url).pathname
const svg = readFileSync(join(root, 'public/logo.svg'), 'utf8')
const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'logo-')), {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
  viewport: { width: 256, height: 256 },
})
const page = await browser.newPage()
await page.setContent(`<html><body style="margin:0;background:transparent">${svg.replace('width="512" height="512"', 'width="256" height="256"')}</body></html>`)
await page.screenshot({ path: join(root, 'public/logo.png'), omitBackground: true, clip: { x: 0, y: 0, width: 256, height: 256 } })
await browser.close()
