// Brings any stored, imported or received layout to the page's current shape: boards of
// pages in small cells, every button placed without overlaps, the active board mirrored
// at the top level.
import { resolveOverlaps } from './geometry'
import { isHexColor, isThemePreset, rectOf, roundUp3, UNIT, type Board, type Button, type LayoutDoc, type Page } from './types'

export type Translate = (key: string, values?: Record<string, unknown>) => string

const DEFAULT_ROWS_LARGE = 3
const DEFAULT_COLS_LARGE = 4

function isObject(v: unknown): v is Record<string, any> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

function positive(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0
}

function normalizeButton(raw: unknown, i: number, cols: number): Button {
  const b = (isObject(raw) ? { ...raw } : { id: `btn_${i + 1}` }) as Button
  if (typeof b.emoji === 'string' && b.emoji && !b.icon) b.icon = 'mdi:button'
  if (typeof b.buttonKind !== 'string' || !b.buttonKind) b.buttonKind = 'action'
  if (typeof b.x !== 'number' || typeof b.y !== 'number' || !Number.isFinite(b.x) || !Number.isFinite(b.y)) {
    b.x = i % cols
    b.y = Math.floor(i / cols)
  }
  if (!positive(b.w)) b.w = 1
  if (!positive(b.h)) b.h = 1
  return b
}

function normalizeBoard(raw: unknown, n: number, tr: Translate): Board {
  const src: Record<string, any> = isObject(raw) ? raw : {}
  const small = src.gridUnit === UNIT
  const defRows = small ? DEFAULT_ROWS_LARGE * UNIT : DEFAULT_ROWS_LARGE
  const defCols = small ? DEFAULT_COLS_LARGE * UNIT : DEFAULT_COLS_LARGE
  let rows = positive(src.rows) ? Math.round(src.rows) : defRows
  let cols = positive(src.cols) ? Math.round(src.cols) : defCols

  let pages: Page[]
  if (Array.isArray(src.pages) && src.pages.length > 0) {
    pages = src.pages.map((p: unknown, pi: number) => {
      const po: Record<string, any> = isObject(p) ? p : {}
      return {
        ...po,
        id: typeof po.id === 'string' && po.id ? po.id : `page_${pi + 1}`,
        name: typeof po.name === 'string' && po.name ? po.name : tr('grid.pageN', { n: pi + 1 }),
        buttons: Array.isArray(po.buttons) ? po.buttons : [],
      }
    })
  } else {
    pages = [{ id: 'page_1', buttons: Array.isArray(src.buttons) ? src.buttons : [] }]
  }

  let lowest = 0
  pages = pages.map((p) => {
    const buttons = p.buttons.map((b, i) => normalizeButton(b, i, cols))
    const rects = resolveOverlaps(buttons.map(rectOf), rows, cols)
    buttons.forEach((b, i) => Object.assign(b, rects[i]))
    for (const r of rects) lowest = Math.max(lowest, r.y + r.h)
    return { ...p, buttons }
  })
  rows = Math.max(rows, lowest)

  if (!small) {
    rows *= UNIT
    cols *= UNIT
    for (const p of pages)
      for (const b of p.buttons) {
        b.x = b.x! * UNIT
        b.y = b.y! * UNIT
        b.w = b.w! * UNIT
        b.h = b.h! * UNIT
      }
  }

  const board: Board = {
    ...src,
    id: typeof src.id === 'string' && src.id ? src.id : `board_${n}`,
    name: typeof src.name === 'string' && src.name ? src.name : tr('boards.fallbackName', { n }),
    rows: roundUp3(rows),
    cols: roundUp3(cols),
    gridUnit: UNIT,
    pages,
  }
  if (typeof src.icon === 'string' && src.icon) board.icon = src.icon
  else delete board.icon
  if (isThemePreset(src.theme)) board.theme = src.theme
  else delete board.theme
  if (isHexColor(src.accentColor)) board.accentColor = src.accentColor
  else delete board.accentColor
  delete board.buttons
  return board
}

/** Copies a board's grid, pages, theme and accent into the document's top level. */
export function mirrorActive(doc: LayoutDoc, board: Board): LayoutDoc {
  doc.activeBoardId = board.id
  doc.rows = board.rows
  doc.cols = board.cols
  doc.pages = board.pages
  doc.buttons = board.pages[0]?.buttons ?? []
  if (board.theme) doc.theme = board.theme
  else delete doc.theme
  if (board.accentColor) doc.accentColor = board.accentColor
  else delete doc.accentColor
  return doc
}

export function normalizeLayout(input: unknown, tr: Translate): LayoutDoc {
  const src: Record<string, any> = isObject(input) ? { ...input } : {}
  let boards: Board[]
  if (Array.isArray(src.boards) && src.boards.length > 0) {
    boards = src.boards.map((b: unknown, i: number) => normalizeBoard(b, i + 1, tr))
  } else {
    const top = normalizeBoard(
      { rows: src.rows, cols: src.cols, pages: src.pages, buttons: src.buttons, theme: src.theme, accentColor: src.accentColor, gridUnit: src.gridUnit },
      1,
      tr,
    )
    top.id = 'board_1'
    top.name = tr('boards.defaultName')
    boards = [top]
  }
  const active = boards.find((b) => b.id === src.activeBoardId) ?? boards[0]
  const doc = { ...src, boards } as LayoutDoc
  return mirrorActive(doc, active)
}
