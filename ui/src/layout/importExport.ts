// Layout files: the export name, and the checks and cleaning an imported file goes
// through before it may replace the layout. An imported file is untrusted: only values the
// editors could have written survive.
import { isHexColor, isThemePreset, MAX_COLS, MAX_ROWS, UNIT } from './types'
import type { Translate } from './normalize'

export const ACTION_TYPES = ['shortcut', 'media', 'app', 'command', 'link', 'board', 'text', 'page', 'sound', 'system', 'clip', 'apple_shortcut']
export const BUTTON_KINDS = ['action', 'monitor', 'slider', 'toggle', 'counter', 'timer', 'clock', 'label', 'relay', 'custom']
const ACTION_TEXT_KEYS = ['shortcutValue', 'mediaAction', 'appPath', 'commandValue', 'boardId', 'textValue', 'pageId']

/** "ostrel-layout-2026-12-15T04-56-29.json" for an export at that UTC time. */
export function exportFileName(now: Date = new Date()): string {
  return `ostrel-layout-${now.toISOString().replace(/[:.]/g, '-').slice(0, 19)}.json`
}

const isText = (v: unknown): v is string => typeof v === 'string'
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi)
const isObj = (v: unknown): v is Record<string, any> => typeof v === 'object' && v !== null && !Array.isArray(v)
const DATA_IMAGE = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/=\s]+$/

export function cleanIcon(v: unknown): string {
  if (!isText(v) || v.includes('://') || /^javascript:/i.test(v)) return 'mdi:button'
  if (DATA_IMAGE.test(v)) return v
  return /^[a-z0-9-]+:[a-z0-9-]+$/i.test(v) ? v : 'mdi:button'
}

export function cleanLinkUrl(v: unknown): string | undefined {
  if (!isText(v)) return undefined
  try {
    const u = new URL(v.trim())
    if ((u.protocol !== 'http:' && u.protocol !== 'https:') || !u.hostname || u.username || u.password) return undefined
    return u.href
  } catch {
    return undefined
  }
}

export function cleanAction(v: unknown, withDelay = false): Record<string, any> | undefined {
  if (!isObj(v) || !ACTION_TYPES.includes(v.actionType)) return undefined
  const a: Record<string, any> = { actionType: v.actionType }
  for (const k of ACTION_TEXT_KEYS) if (isText(v[k])) a[k] = v[k]
  const link = cleanLinkUrl(v.linkUrl)
  if (link) a.linkUrl = link
  if (withDelay) a.delayMs = isNum(v.delayMs) ? Math.max(0, Math.round(v.delayMs)) : 0
  return a
}

function cleanKindConfig(kind: string, src: Record<string, any>, out: Record<string, any>) {
  const cfg = (k: string) => (isObj(src[k]) ? src[k] : {})
  if (kind === 'monitor') {
    const c = cfg('monitorConfig')
    out.monitorConfig = {
      metricType: c.metricType === 'ram_percent' ? 'ram_percent' : 'cpu_percent',
      intervalMs: isNum(c.intervalMs) ? Math.max(1000, c.intervalMs) : 5000,
    }
  } else if (kind === 'slider') {
    const c = cfg('sliderConfig')
    const min = isNum(c.min) ? c.min : 0
    const max = isNum(c.max) && c.max > min ? c.max : min + 100
    const s: Record<string, any> = { min, max, step: isNum(c.step) && c.step > 0 ? c.step : 1 }
    if (isNum(c.initial)) s.initial = clamp(c.initial, min, max)
    out.sliderConfig = s
  } else if (kind === 'toggle') {
    const c = cfg('toggleConfig')
    const t: Record<string, any> = {}
    if (isText(c.onLabel)) t.onLabel = c.onLabel
    if (c.onIcon !== undefined) t.onIcon = cleanIcon(c.onIcon)
    if (isText(c.onColor)) t.onColor = c.onColor
    const off = cleanAction(c.offAction)
    if (off) t.offAction = off
    out.toggleConfig = t
  } else if (kind === 'counter') {
    const c = cfg('counterConfig')
    out.counterConfig = {
      start: isNum(c.start) ? c.start : 0,
      step: isNum(c.step) && c.step !== 0 ? c.step : 1,
      runAction: c.runAction === true,
    }
  } else if (kind === 'timer') {
    const c = cfg('timerConfig')
    out.timerConfig = {
      mode: c.mode === 'countdown' ? 'countdown' : 'stopwatch',
      seconds: isNum(c.seconds) && c.seconds >= 1 ? Math.round(c.seconds) : 300,
      runAction: c.runAction === true,
    }
  } else if (kind === 'clock') {
    const c = cfg('clockConfig')
    out.clockConfig = { hour12: c.hour12 === true, showSeconds: c.showSeconds === true, showDate: c.showDate === true }
  } else if (kind === 'custom') {
    const c = cfg('customConfig')
    const cc: Record<string, any> = { display: ['gauge', 'slider', 'switch'].includes(c.display) ? c.display : 'text' }
    for (const k of ['readCommand', 'writeCommand', 'onCommand', 'offCommand'])
      if (isText(c[k]) && c[k].trim()) cc[k] = c[k].slice(0, 2000)
    cc.intervalMs = isNum(c.intervalMs) ? clamp(c.intervalMs, 500, 3_600_000) : 2000
    cc.min = isNum(c.min) ? c.min : 0
    cc.max = isNum(c.max) && c.max > cc.min ? c.max : isNum(c.max) ? cc.min + 1 : Math.max(100, cc.min + 1)
    cc.step = isNum(c.step) ? Math.max(0.001, c.step) : 1
    if (isText(c.unit) && c.unit.trim()) cc.unit = c.unit.slice(0, 8)
    out.customConfig = cc
  } else if (kind === 'relay') {
    const c = cfg('relayConfig')
    const r: Record<string, any> = { data: 'audio', direction: 'toPhone' }
    if (c.onOutputLost === 'switch') r.onOutputLost = 'switch'
    if (c.showOutputName === false) r.showOutputName = false
    out.relayConfig = r
  }
}

/** One imported button, reduced to the keys and values the editors write. */
export function cleanButton(src: unknown, i: number, t: number): Record<string, any> {
  const b: Record<string, any> = isObj(src) ? src : {}
  const out: Record<string, any> = {}
  out.id = isText(b.id) && b.id ? b.id : `btn_${t}_${i}`
  out.label = isText(b.label) ? b.label : `Button ${i + 1}`
  if (isText(b.emoji)) out.emoji = b.emoji
  if (b.icon !== undefined) out.icon = cleanIcon(b.icon)
  out.backgroundColor = isText(b.backgroundColor) ? b.backgroundColor : '#1e293b'
  out.actionType = ACTION_TYPES.includes(b.actionType) ? b.actionType : 'shortcut'
  out.buttonKind = BUTTON_KINDS.includes(b.buttonKind) ? b.buttonKind : 'action'
  for (const k of ACTION_TEXT_KEYS) if (isText(b[k])) out[k] = b[k]
  const link = cleanLinkUrl(b.linkUrl)
  if (link) out.linkUrl = link
  cleanKindConfig(out.buttonKind, b, out)
  const hold = cleanAction(b.holdAction)
  if (hold) out.holdAction = hold
  if (Array.isArray(b.steps)) {
    const steps = b.steps.map((s: unknown) => cleanAction(s, true)).filter(Boolean)
    if (steps.length) out.steps = steps
  }
  if (['normal', 'cover', 'contain', 'fill'].includes(b.iconSizing)) out.iconSizing = b.iconSizing
  if (isNum(b.cornerRadius)) out.cornerRadius = clamp(b.cornerRadius, 0, 32)
  if (isNum(b.bgOpacity)) out.bgOpacity = clamp(b.bgOpacity, 0.3, 1)
  if (isHexColor(b.iconColor)) out.iconColor = b.iconColor
  if (isHexColor(b.textColor)) out.textColor = b.textColor
  if (isText(b.bgImage) && DATA_IMAGE.test(b.bgImage)) out.bgImage = b.bgImage
  if (isNum(b.contentScale)) out.contentScale = clamp(b.contentScale, 0.5, 2)
  if (b.hideLabel === true) out.hideLabel = true
  if (isText(b.note)) out.note = b.note.slice(0, 300)
  const whole = (v: unknown, min: number) => isNum(v) && Number.isInteger(v) && v >= min
  if (whole(b.x, 0) && whole(b.y, 0)) {
    out.x = b.x
    out.y = b.y
  }
  if (whole(b.w, 1)) out.w = b.w
  if (whole(b.h, 1)) out.h = b.h
  return out
}

function clampGrid(v: unknown, unit: number, maxLarge: number): number {
  if (!isNum(v) || v === 0) return 3 * unit
  return clamp(Math.round(v), unit, maxLarge * unit)
}

export class ImportError extends Error {}

/**
 * Checks and cleans the text of an imported layout file. Throws with the reason the
 * toast shows; the result still has to be normalised.
 */
export function parseImportedLayout(text: string, tr: Translate, now = Date.now()): Record<string, any> {
  let v: unknown
  try {
    v = JSON.parse(text)
  } catch (e) {
    throw new ImportError((e as Error).message)
  }
  if (!isObj(v)) throw new ImportError(tr('layoutErrors.invalidJson'))
  if (!isNum(v.rows) || !isNum(v.cols)) throw new ImportError(tr('layoutErrors.missingRowsCols'))
  if (!Array.isArray(v.buttons)) throw new ImportError(tr('layoutErrors.missingButtons'))

  const cleanPages = (pages: unknown, t: number) =>
    Array.isArray(pages)
      ? pages.map((p: unknown, pi: number) => {
          const po = isObj(p) ? p : {}
          return {
            id: isText(po.id) && po.id ? po.id : `page_${t}_${pi}`,
            name: isText(po.name) && po.name.trim() ? po.name : tr('grid.pageN', { n: pi + 1 }),
            buttons: Array.isArray(po.buttons) ? po.buttons.map((b: unknown, i: number) => cleanButton(b, i, t)) : [],
          }
        })
      : undefined

  const out: Record<string, any> = {
    rows: clampGrid(v.rows, 1, MAX_ROWS / UNIT),
    cols: clampGrid(v.cols, 1, MAX_COLS / UNIT),
    buttons: v.buttons.map((b: unknown, i: number) => cleanButton(b, i, now)),
  }
  const topPages = cleanPages(v.pages, now)
  if (topPages && topPages.length) out.pages = topPages
  if (isThemePreset(v.theme)) out.theme = v.theme
  if (isHexColor(v.accentColor)) out.accentColor = v.accentColor
  if (isText(v.activeBoardId)) out.activeBoardId = v.activeBoardId
  if (Array.isArray(v.boards)) {
    out.boards = v.boards.map((raw: unknown, i: number) => {
      const b = isObj(raw) ? raw : {}
      const small = b.gridUnit === UNIT
      const unit = small ? UNIT : 1
      const pages = cleanPages(b.pages, now)
      const board: Record<string, any> = {
        id: isText(b.id) && b.id ? b.id : `board_${now}_${i}`,
        name: isText(b.name) && b.name.trim() ? b.name : tr('boards.fallbackName', { n: i + 1 }),
        rows: clampGrid(b.rows, unit, MAX_ROWS / UNIT),
        cols: clampGrid(b.cols, unit, MAX_COLS / UNIT),
        pages: pages && pages.length ? pages : [{ id: `page_${now}_${i}`, name: tr('grid.pageN', { n: 1 }), buttons: [] }],
      }
      if (b.icon !== undefined) board.icon = cleanIcon(b.icon)
      if (small) board.gridUnit = UNIT
      if (isThemePreset(b.theme)) board.theme = b.theme
      if (isHexColor(b.accentColor)) board.accentColor = b.accentColor
      return board
    })
  }
  return out
}
