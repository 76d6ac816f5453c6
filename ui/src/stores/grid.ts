// Buttons on the current page's grid: adding, pasting, removing, moving with pushing,
// moving to another page, tidying up and resizing the grid.
import { defineStore } from 'pinia'
import { ask } from '../bridge'
import { t } from '../i18n'
import {
  arrangeRects, clampRect, firstFreePosition, fitPage, grownGrid, growFromCell, pushRects,
} from '../layout/geometry'
import { pickNewButtonColor } from '../layout/palette'
import { keptComputed } from '../lib/keptComputed'
import { clone, stamp } from '../layout/prepare'
import { MAX_ROWS, rectOf, roundUp3, samePlaces, sameRect, type Button, type LayoutDoc, type Page, type Rect } from '../layout/types'
import { useLayoutStore } from './layout'
import { useToastStore } from './toasts'

const pageRects = (p: Page) => p.buttons.map(rectOf)

interface PlacedRect {
  id: string
  rect: Rect
}

function samePagesOfPlaces(a: PlacedRect[][], b: PlacedRect[][]): boolean {
  return a.length === b.length && a.every((page, i) => samePlaces(page, b[i], (x) => x.rect))
}

export const useGridStore = defineStore('grid', () => {
  const layout = useLayoutStore()

  /** Places a new button at the first free spot of the current page, or on a new page. */
  function placeNew(d: LayoutDoc, make: (n: number) => Button, size: { w: number; h: number }): Button {
    const w = Math.min(size.w, d.cols)
    const h = Math.min(size.h, d.rows)
    let pi = layout.pageIndex
    let pos = firstFreePosition(w, h, pageRects(d.pages[pi]), d.rows, d.cols)
    if (!pos.found) {
      d.pages.push({ id: `page_${stamp()}`, name: t('grid.pageN', { n: d.pages.length + 1 }), buttons: [] })
      pi = d.pages.length - 1
      pos = firstFreePosition(w, h, [], d.rows, d.cols)
    }
    const button = { ...make(d.pages[pi].buttons.length + 1), x: pos.x, y: pos.y, w, h }
    d.pages[pi].buttons.push(button)
    layout.pageIndex = pi
    return button
  }

  function newButton(d: LayoutDoc, n: number): Button {
    return {
      id: `btn_${stamp()}`,
      label: `Button ${n}`,
      icon: 'mdi:button',
      backgroundColor: pickNewButtonColor({ pages: d.pages }),
      buttonKind: 'action',
      actionType: 'shortcut',
      shortcutValue: 'Ctrl+F1',
    }
  }

  /** Returns the new button's id so the view can select it. */
  function addButton(): string {
    const d = clone(layout.doc)
    const b = placeNew(d, (n) => newButton(d, n), { w: 3, h: 3 })
    layout.update(d)
    return b.id
  }

  function addButtonAt(x: number, y: number): string | undefined {
    const d = clone(layout.doc)
    const page = d.pages[layout.pageIndex]
    const rect = growFromCell(x, y, pageRects(page), d.rows, d.cols)
    if (!rect) return undefined
    const b = { ...newButton(d, page.buttons.length + 1), ...rect }
    page.buttons.push(b)
    layout.update(d)
    return b.id
  }

  function pasteButton(button: Button): string {
    const d = clone(layout.doc)
    const src = clone(button)
    const b = placeNew(
      d,
      () => ({ ...src, id: `btn_${stamp()}`, label: src.label ? `${src.label} (copy)` : src.label ?? '' }),
      { w: src.w ?? 3, h: src.h ?? 3 },
    )
    layout.update(d)
    return b.id
  }

  function removeButton(id: string) {
    const d = clone(layout.doc)
    const page = d.pages[layout.pageIndex]
    const i = page.buttons.findIndex((b) => b.id === id)
    if (i < 0) return
    page.buttons.splice(i, 1)
    layout.update(d)
  }

  /**
   * Applies rectangles of the current page; the grid grows to hold them (in whole large
   * cells). Nothing is written when nothing changed.
   */
  function commitRects(rects: Map<string, Rect>, rows: number, cols: number) {
    const d = clone(layout.doc)
    const page = d.pages[layout.pageIndex]
    const g = grownGrid([...rects.values()], rows, cols)
    const grows = g.rows > d.rows || g.cols > d.cols
    let changed = false
    for (const b of page.buttons) {
      const r = rects.get(b.id)
      if (r && !sameRect(r, rectOf(b))) {
        Object.assign(b, r)
        changed = true
      }
    }
    if (grows) {
      d.rows = Math.max(d.rows, g.rows)
      d.cols = Math.max(d.cols, g.cols)
    }
    if (grows || changed) layout.update(d)
  }

  /** Moves or resizes one button to `target`, pushing the others out of its way. */
  function moveWithPush(id: string, target: Rect, rows: number, cols: number) {
    const page = layout.currentPage
    const rects = new Map(page.buttons.map((b) => [b.id, rectOf(b)] as const))
    const g = grownGrid([target], Math.max(rows, layout.doc.rows), Math.max(cols, layout.doc.cols))
    commitRects(pushRects(rects, id, target, g.rows, g.cols), g.rows, g.cols)
  }

  function placeButton(id: string, rect: Rect) {
    const b = layout.currentPage.buttons.find((x) => x.id === id)
    if (!b) return
    const target = clampRect(rect, b.buttonKind, layout.doc.rows, layout.doc.cols)
    moveWithPush(id, target, layout.doc.rows, layout.doc.cols)
  }

  function moveButtonToPage(id: string, index: number) {
    if (index === layout.pageIndex || index < 0 || index >= layout.doc.pages.length) return
    const d = clone(layout.doc)
    const from = d.pages[layout.pageIndex]
    const i = from.buttons.findIndex((b) => b.id === id)
    if (i < 0) return
    const [b] = from.buttons.splice(i, 1)
    const to = d.pages[index]
    const r = rectOf(b)
    const pos = firstFreePosition(r.w, r.h, pageRects(to), d.rows, d.cols)
    Object.assign(b, { x: pos.x, y: pos.y })
    to.buttons.push(b)
    d.rows = Math.max(d.rows, Math.min(roundUp3(pos.y + r.h), Math.max(d.rows, MAX_ROWS)))
    layout.update(d)
  }

  async function arrangeCurrentPage() {
    if (!(await ask(t('grid.arrangeConfirm'), 'warning'))) return
    const items = layout.currentPage.buttons.map((b) => ({ id: b.id, rect: rectOf(b) }))
    const rects = arrangeRects(items, layout.doc.cols)
    const changed = items.some((it) => !sameRect(it.rect, rects.get(it.id)!))
    const toasts = useToastStore()
    if (changed) {
      commitRects(rects, layout.doc.rows, layout.doc.cols)
      toasts.show('info', t('grid.arranged'))
    } else toasts.show('info', t('grid.arrangeNoop'))
  }

  // Where every button of the board's pages is. An edit that moves nothing (a typed label or
  // note) keeps the value it had, so what derives from it, such as whether the grid may shrink
  // (which packs every page), is not worked out again at each keystroke.
  const boardRects = keptComputed<PlacedRect[][]>(
    () => layout.doc.pages.map((p) => p.buttons.map((b) => ({ id: b.id, rect: rectOf(b) }))),
    samePagesOfPlaces,
  )

  function fitBoard(rows: number, cols: number): Map<string, Rect>[] | null {
    const fits: Map<string, Rect>[] = []
    for (const items of boardRects.value) {
      const fit = fitPage(items, rows, cols)
      if (!fit) return null
      fits.push(fit)
    }
    return fits
  }

  function canResizeGrid(rows: number, cols: number): boolean {
    return rows >= 1 && cols >= 1 && fitBoard(rows, cols) !== null
  }

  function resizeGrid(rows: number, cols: number): boolean {
    const fits = fitBoard(rows, cols)
    if (!fits) return false
    const d = clone(layout.doc)
    d.rows = rows
    d.cols = cols
    d.pages.forEach((p, i) => p.buttons.forEach((b) => Object.assign(b, fits[i].get(b.id))))
    layout.update(d)
    return true
  }

  return {
    addButton, addButtonAt, pasteButton, removeButton, placeButton, moveWithPush, commitRects,
    moveButtonToPage, arrangeCurrentPage, canResizeGrid, resizeGrid,
  }
})
