import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { defaultLayout } from '../../src/layout/defaults'
import { cleanButton, exportFileName, parseImportedLayout } from '../../src/layout/importExport'
import { normalizeLayout } from '../../src/layout/normalize'
import { pickNewButtonColor } from '../../src/layout/palette'
import { contentColor, formatClock, formatTimer } from '../../src/layout/tile'

// English texts of the few keys these functions use.
const TEXTS: Record<string, string> = {
  'boards.defaultName': 'Main board',
  'boards.fallbackName': 'Board {n}',
  'grid.pageN': 'Page {n}',
  'layoutErrors.invalidJson': 'Invalid JSON',
  'layoutErrors.missingRowsCols': 'Missing rows/cols fields',
  'layoutErrors.missingButtons': 'Missing buttons array',
}
const tr = (key: string, values?: Record<string, unknown>) =>
  (TEXTS[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => String(values?.[k] ?? ''))

const btn = (id: string, extra: Record<string, unknown> = {}) => ({ id, label: id, backgroundColor: '#000000', actionType: 'shortcut', ...extra })

describe('normalising a layout', () => {
  it('turns a legacy document into one board of small cells', () => {
    const doc = normalizeLayout({ rows: 3, cols: 4, buttons: ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => btn(id)) }, tr)
    expect(doc.boards).toHaveLength(1)
    const board = doc.boards[0]
    expect(board).toMatchObject({ id: 'board_1', name: 'Main board', rows: 9, cols: 12, gridUnit: 3 })
    expect(board.pages.map((p) => p.id)).toEqual(['page_1'])
    expect(board.pages[0].buttons.map((b) => [b.x, b.y, b.w, b.h])).toEqual([
      [0, 0, 3, 3], [3, 0, 3, 3], [6, 0, 3, 3], [9, 0, 3, 3], [0, 3, 3, 3], [3, 3, 3, 3],
    ])
    expect(board.pages[0].buttons.every((b) => b.buttonKind === 'action')).toBe(true)
    expect(doc.activeBoardId).toBe('board_1')
    expect(doc.buttons).toBe(doc.pages[0].buttons)
    expect([doc.rows, doc.cols]).toEqual([9, 12])
  })

  it('moves the second of two stacked buttons, and grows the grid when the page is full', () => {
    const stacked = normalizeLayout({ boards: [{ id: 'b', name: 'B', gridUnit: 3, rows: 9, cols: 12, pages: [{ id: 'p', name: 'P', buttons: [btn('x', { x: 0, y: 0, w: 3, h: 3 }), btn('y', { x: 0, y: 0, w: 3, h: 3 })] }] }] }, tr)
    expect(stacked.buttons.map((b) => [b.x, b.y])).toEqual([[0, 0], [3, 0]])

    const full = normalizeLayout({ boards: [{ id: 'b', name: 'B', gridUnit: 3, rows: 3, cols: 6, pages: [{ id: 'p', name: 'P', buttons: [btn('x', { x: 0, y: 0, w: 3, h: 3 }), btn('y', { x: 3, y: 0, w: 3, h: 3 }), btn('z', { x: 3, y: 0, w: 3, h: 3 })] }] }] }, tr)
    expect(full.buttons[2]).toMatchObject({ x: 0, y: 3 })
    expect(full.rows).toBe(6)
  })

  it('keeps only preset themes and #rrggbb accents, fills ids and names, and honours activeBoardId', () => {
    const doc = normalizeLayout({
      activeBoardId: 'two',
      boards: [
        { gridUnit: 3, rows: 9, cols: 12, theme: 'neon', accentColor: 'red', pages: [{ buttons: [] }] },
        { id: 'two', name: 'Two', gridUnit: 3, rows: 10, cols: 13, theme: 'light', accentColor: '#AbCdEf', pages: [{ id: 'p2', buttons: [] }], note: 'kept' },
      ],
    }, tr)
    expect(doc.boards[0]).toMatchObject({ id: 'board_1', name: 'Board 1' })
    expect(doc.boards[0].pages[0]).toMatchObject({ id: 'page_1', name: 'Page 1' })
    expect(doc.boards[0].theme).toBeUndefined()
    expect(doc.boards[0].accentColor).toBeUndefined()
    expect(doc.boards[1]).toMatchObject({ rows: 12, cols: 15, theme: 'light', accentColor: '#AbCdEf', note: 'kept' })
    expect(doc).toMatchObject({ activeBoardId: 'two', rows: 12, cols: 15, theme: 'light', accentColor: '#AbCdEf' })
  })

  it('gives the same document when normalised twice', () => {
    const once = normalizeLayout(defaultLayout(tr, false), tr)
    expect(normalizeLayout(JSON.parse(JSON.stringify(once)), tr)).toEqual(once)
  })

  it('builds the default layout for the platform', () => {
    const mac = defaultLayout(tr, true).pages[0].buttons
    const other = defaultLayout(tr, false).pages[0].buttons
    expect(mac.map((b) => b.shortcutValue ?? b.mediaAction ?? b.appPath)).toEqual([
      'Meta+C', 'Meta+V', 'Meta+Shift+4', 'Meta+Space', 'play_pause', 'volume_up', 'volume_down', '/System/Applications/Utilities/Terminal.app', 'Ctrl+Meta+Q',
    ])
    expect(other.map((b) => b.shortcutValue ?? b.mediaAction ?? b.appPath)).toEqual([
      'Ctrl+C', 'Ctrl+V', 'Print', 'Ctrl+F', 'play_pause', 'volume_up', 'volume_down', 'Ctrl+Alt+T', 'Meta+L',
    ])
  })

  it('starts off macOS from the same buttons as the core', () => {
    // The core's default, read from its source: id, icon, colour, action type and value.
    const source = readFileSync(new URL('../../../src/core/layout_store.cpp', import.meta.url), 'utf8')
    const body = source.slice(source.indexOf('Json default_layout()'), source.indexOf('Json pages_of('))
    const core = [...body.matchAll(/make_button\(\s*"([^"]*)",\s*"[^"]*",\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)"\)/g)].map((m) => ({
      id: m[1], icon: m[2], backgroundColor: m[3], actionType: m[4], [m[5]]: m[6],
    }))
    expect(core).toHaveLength(9)
    const page = defaultLayout(tr, false).pages[0].buttons.map(({ label: _label, ...rest }) => rest)
    expect(page).toEqual(core)
  })
})

describe('import and export files', () => {
  it('names an export after the UTC time', () => {
    expect(exportFileName(new Date(Date.UTC(2026, 11, 15, 4, 56, 29, 123)))).toBe('ostrel-layout-2026-12-15T04-56-29.json')
  })

  it.each([
    ['text that is not JSON', '{rows: 3', /JSON/],
    ['an array', '[]', /^Invalid JSON$/],
    ['rows given as text', JSON.stringify({ rows: '3', cols: 4, buttons: [] }), /^Missing rows\/cols fields$/],
    ['no buttons array', JSON.stringify({ rows: 3, cols: 4 }), /^Missing buttons array$/],
  ])('refuses %s', (_n, text, reason) => {
    expect(() => parseImportedLayout(text, tr)).toThrow(reason)
  })

  it('clamps grid sizes by their unit', () => {
    const out = parseImportedLayout(JSON.stringify({
      rows: 99, cols: 0, buttons: [],
      boards: [
        { id: 's', gridUnit: 3, rows: 1, cols: 100, pages: [] },
        { id: 'l', rows: 'x', cols: 20, pages: [] },
      ],
    }), tr, 7)
    expect([out.rows, out.cols]).toEqual([5, 3])
    expect(out.boards.map((b: any) => [b.rows, b.cols, b.gridUnit])).toEqual([[3, 39, 3], [3, 13, undefined]])
    expect(out.boards[0].pages).toEqual([{ id: 'page_7_0', name: 'Page 1', buttons: [] }])
  })

  it('cleans buttons to the values the editors could have written', () => {
    const b = cleanButton({
      icon: 'https://example.invalid/x.png', cornerRadius: 50, bgOpacity: 0.1, actionType: 'rm -rf', buttonKind: 'weird',
      linkUrl: 'https://user:pw@example.invalid/', steps: [{ actionType: 'nope' }, { actionType: 'media', mediaAction: 'mute', delayMs: -5 }],
      note: 'n'.repeat(400), x: 1.5, y: 2, w: 0, h: 3, unknownKey: 1,
    }, 4, 99)
    expect(b).toEqual({
      id: 'btn_99_4', label: 'Button 5', icon: 'mdi:button', backgroundColor: '#1e293b', actionType: 'shortcut', buttonKind: 'action',
      steps: [{ actionType: 'media', mediaAction: 'mute', delayMs: 0 }], cornerRadius: 32, bgOpacity: 0.3, note: 'n'.repeat(300), h: 3,
    })
    expect(cleanButton({ icon: 'JavaScript:alert(1)' }, 0, 1).icon).toBe('mdi:button')
    expect(cleanButton({ buttonKind: 'counter', counterConfig: { step: 0 } }, 0, 1).counterConfig).toEqual({ start: 0, step: 1, runAction: false })
  })
})

describe('new buttons and tiles', () => {
  it('picks the least used palette colour, earliest on a tie, ignoring case', () => {
    const board = (...colors: string[]) => ({ pages: [{ id: 'p', buttons: colors.map((c, i) => ({ id: `b${i}`, backgroundColor: c })) }] })
    expect(pickNewButtonColor(board())).toBe('#4f46e5')
    expect(pickNewButtonColor(board('#4F46E5'))).toBe('#059669')
    expect(pickNewButtonColor(board('#4f46e5', '#059669', '#ea580c', '#db2777', '#0891b2', '#ca8a04', '#7c3aed', '#dc2626', '#0d9488', '#2563eb', '#65a30d', '#475569', '#4f46e5'))).toBe('#059669')
  })

  it.each([
    ['#ffffff', '#1c1300'],
    ['#fde047', '#1c1300'],
    ['#64748b', '#ffffff'],
    ['#4f46e5', '#ffffff'],
  ])('content on %s is %s', (fill, want) => {
    expect(contentColor(fill)).toBe(want)
  })

  it('formats timers and clocks', () => {
    expect([formatTimer(0), formatTimer(75), formatTimer(3600), formatTimer(3725)]).toEqual(['00:00', '01:15', '1:00:00', '1:02:05'])
    const d = new Date(2026, 0, 1, 13, 5, 9)
    expect(formatClock(d, {})).toBe('13:05')
    expect(formatClock(d, { hour12: true, showSeconds: true })).toBe('01:05:09 PM')
  })
})
