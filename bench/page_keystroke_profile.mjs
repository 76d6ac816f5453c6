// Where a keystroke's script time goes in the page, field by field: the built page in Debian's
// Chromium with the stand-in shell, its scripts in the interpreter as in the window
// (`--jitless`), the bench's large layout (10 boards x 100 buttons) in its storage. Types 20
// keys into each field, one per frame, and prints the main thread's busy time per key, the
// part of it in the page's scripts, and the page functions below the framework's scheduler
// that took most of that (CDP profiler, inclusive time).
// The real window's figures are the typing bench's; this finds what to cut.
//   node bench/page_keystroke_profile.mjs [DIST] [--jit] [--small]
// DIST defaults to ui/dist; build it with `vite build --minify false` for readable names.
import { createRequire } from 'node:module'
import { join } from 'node:path'

const UI = new URL('../ui/', import.meta.url).pathname
const { chromium } = createRequire(join(UI, 'package.json'))('playwright-core')
const { startServer } = await import(join(UI, 'tests/browser/server.mjs'))

const args = process.argv.slice(2)
const dist = args.find((a) => !a.startsWith('--')) ?? join(UI, 'dist')
const KEYS = 20

const ICONS = ['lucide:copy', 'lucide:clipboard', 'lucide:camera', 'lucide:search', 'lucide:play', 'lucide:volume-2', 'lucide:lock', 'lucide:terminal', 'mdi:home', 'mdi:star']
function largeLayout() {
  const boards = []
  for (let board = 0; board < 10; board++) {
    const buttons = []
    for (let i = 0; i < 100; i++) {
      const n = board * 100 + i
      const b = { id: `b${board}_${i}`, label: `Button ${n}`, icon: ICONS[n % 10], backgroundColor: '#334155', actionType: 'shortcut', shortcutValue: 'Ctrl+C', note: `note of button ${n}`, x: (i % 10) * 3, y: Math.floor(i / 10), w: 3, h: 1 }
      if (i === 0) b.steps = [{ actionType: 'shortcut', shortcutValue: 'Ctrl+V', delayMs: 0 }]
      buttons.push(b)
    }
    boards.push({ id: `board_${board + 1}`, name: `Board ${board + 1}`, rows: 10, cols: 30, gridUnit: 3, pages: [{ id: `page_${board + 1}`, name: 'Page 1', buttons }] })
  }
  return { activeBoardId: 'board_1', boards }
}

// How to reach each field from a page with the first tile selected.
const FIELDS = [
  { name: 'label', open: ['[data-testid=tab-style]'], field: '[data-testid=style-label]' },
  { name: 'icon search', open: ['[data-testid=tab-style]'], field: '[data-testid=icon-search]' },
  { name: 'step delay', open: ['[data-testid=tab-action]'], field: '[data-testid=function-tab] input[type=number]' },
  { name: 'note', open: ['[data-testid=tab-action]'], field: '[data-testid=note]' },
  { name: 'board name', open: [], field: '[data-board-id=board_1] input' },
  { name: 'settings port', open: ['[data-testid=settings-button]'], field: '[data-testid=ws-port]' },
]

const server = await startServer(dist)
const flags = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run']
if (!args.includes('--jit')) flags.push('--js-flags=--jitless')
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: flags })
const seed = args.includes('--small') ? {} : { local_layout: JSON.stringify(largeLayout()) }

/** Sampled time in the page's scripts, and the inclusive time of each page function, in ms. */
function scriptTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const each = new Map()
  let all = 0
  profile.samples.forEach((id, i) => {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000
    const seen = new Set()
    for (let cur = id; cur !== undefined; cur = parent.get(cur)) {
      const f = byId.get(cur).callFrame
      if (!f.url.includes('/assets/')) continue
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
      if (seen.has(key)) continue
      seen.add(key)
      each.set(key, (each.get(key) ?? 0) + dt)
    }
    if (seen.size) all += dt
  })
  return { all, each: [...each].sort((a, b) => b[1] - a[1]) }
}

console.log(`| field | busy ms per key | page script ms per key | most of it |`)
console.log(`|---|---|---|---|`)
for (const f of FIELDS) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 768 } })
  await ctx.addInitScript({ path: join(UI, 'tests/browser/test-bridge.js') })
  await ctx.addInitScript((entries) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
  }, seed)
  const page = await ctx.newPage()
  await page.goto(server.url)
  await page.locator('[data-testid=grid-box] [data-tile]').first().click()
  for (const s of f.open) await page.click(s)
  await page.locator(f.field).click()
  const cdp = await ctx.newCDPSession(page)
  await cdp.send('Performance.enable')
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  const before = await busy()
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(String(i % 10))
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
  }
  const spent = ((await busy()) - before) * 1000
  const { profile } = await cdp.send('Profiler.stop')
  const { all, each } = scriptTimes(profile)
  // The scheduler's frames hold nearly everything; the next ones say whose work it was.
  const top = each.filter(([, t]) => t < 0.8 * all).slice(0, 4).map(([name, t]) => `${name} ${(t / KEYS).toFixed(1)}`).join('; ')
  console.log(`| ${f.name} | ${(spent / KEYS).toFixed(1)} | ${(all / KEYS).toFixed(1)} | ${top} |`)
  await ctx.close()
}
await browser.close()
await server.close()
