// The master copy of the layout. The page keeps it in local storage (a saved copy, and a
// draft while there are unsaved changes) and hands every saved version to the core, which
// stores it and sends it to the phones.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { ask, bridge, inShell, invoke } from '../bridge'
import { t, translateError } from '../i18n'
import { iconDrawing } from '../icons/drawing'
import { iconsReady } from '../icons/register'
import { defaultLayout } from '../layout/defaults'
import {
  arrangeRects, clampRect, firstFreePosition, fitPage, grownGrid, growFromCell, pushRects,
} from '../layout/geometry'
import { exportFileName, parseImportedLayout } from '../layout/importExport'
import { mirrorActive, normalizeLayout } from '../layout/normalize'
import { pickNewButtonColor } from '../layout/palette'
import { isHexColor, MAX_ROWS, rectOf, roundUp3, sameRect, type Board, type Button, type LayoutDoc, type Page, type Rect } from '../layout/types'
import { KEYS, storage } from '../lib/storage'
import { applyThemePreset, setAccent } from '../theme/mode'
import { useConnectionStore } from './connection'

export interface Toast {
  kind: 'info' | 'error'
  message: string
  time: number
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v))

let lastStamp = 0
/** Millisecond time stamps for new ids, never the same twice in one run. */
function stamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1)
  return lastStamp
}

/** Copies the top-level working copy back into the active board. */
function syncActiveBoard(d: LayoutDoc) {
  const board = d.boards.find((b) => b.id === d.activeBoardId)
  d.buttons = d.pages[0]?.buttons ?? []
  if (!board) return
  board.rows = d.rows
  board.cols = d.cols
  board.pages = d.pages
  if (d.theme) board.theme = d.theme
  else delete board.theme
  if (d.accentColor) board.accentColor = d.accentColor
  else delete board.accentColor
}

/** Drawings of every icon a button of any board uses, so phones need not fetch them. */
function refreshIconData(d: LayoutDoc) {
  const names = new Set<string>()
  const add = (v: unknown) => {
    if (typeof v === 'string' && v && !v.startsWith('data:')) names.add(v)
  }
  for (const board of d.boards)
    for (const page of board.pages)
      for (const b of page.buttons) {
        add(b.icon)
        add(b.toggleConfig?.onIcon)
      }
  const data: NonNullable<LayoutDoc['iconData']> = {}
  for (const name of [...names].sort()) {
    const drawing = iconDrawing(name)
    if (drawing) data[name] = drawing
  }
  d.iconData = data
}

function prepareForCore(d: LayoutDoc): LayoutDoc {
  syncActiveBoard(d)
  refreshIconData(d)
  return d
}

function readStored(key: string): unknown {
  const text = storage.get(key)
  if (text === null) return undefined
  return JSON.parse(text)
}

export const useLayoutStore = defineStore('layout', () => {
  const doc = shallowRef<LayoutDoc>(normalizeLayout(defaultLayout(t), t))
  const pageIndex = ref(0)
  const dirty = ref(false)
  const lastToast = ref<Toast | null>(null)
  const lastMetrics = ref<Record<string, number>>({})

  const activeBoard = computed<Board>(() => doc.value.boards.find((b) => b.id === doc.value.activeBoardId) ?? doc.value.boards[0])
  const currentPage = computed<Page>(() => doc.value.pages[pageIndex.value] ?? doc.value.pages[0])

  function toast(kind: Toast['kind'], message: string) {
    lastToast.value = { kind, message, time: Date.now() }
  }
  function clearToast() {
    lastToast.value = null
  }

  function clampPage() {
    const max = Math.max(0, doc.value.pages.length - 1)
    pageIndex.value = Math.min(Math.max(0, pageIndex.value), max)
  }

  function applyDocAccent() {
    setAccent(isHexColor(doc.value.accentColor) ? doc.value.accentColor : undefined)
  }

  function persist() {
    const text = JSON.stringify(doc.value)
    if (dirty.value) storage.set(KEYS.layoutDraft, text)
    else storage.set(KEYS.layout, text)
  }

  /** Sets the document and keeps every copy of it in step. */
  function update(next: LayoutDoc, markDirty = true) {
    if (markDirty) dirty.value = true
    doc.value = prepareForCore(next)
    clampPage()
    applyDocAccent()
    persist()
  }

  /** Hands a layout to the core; the core's error text when it was not stored. */
  async function pushToCore(layout: LayoutDoc): Promise<string | null> {
    try {
      await invoke('save_layout_config', { layout })
      if (inShell()) console.log('Saved config to AppData')
      return null
    } catch (e) {
      console.error('save_layout_config failed:', e)
      return translateError(e)
    }
  }

  /**
   * Stores the document as saved and hands it to the core and the page's own connection.
   * Only a layout the core has stored counts as saved: on failure the document stays (or
   * becomes) unsaved and the core's text shows as an error. Returns whether it was stored.
   */
  async function broadcastSync(savedBefore?: string | null): Promise<boolean> {
    await iconsReady()
    const d = prepareForCore(clone(doc.value))
    doc.value = d
    const failure = await pushToCore(d)
    if (failure !== null) {
      dirty.value = true
      storage.set(KEYS.layoutDraft, JSON.stringify(doc.value))
      // The saved copy goes back to what the core last stored.
      if (savedBefore) storage.set(KEYS.layout, savedBefore)
      toast('error', failure)
      return false
    }
    storage.set(KEYS.layout, JSON.stringify(d))
    const connection = useConnectionStore()
    if (connection.status === 'connected') connection.send('sync_layout', d)
    return true
  }

  async function saveLayout(): Promise<boolean> {
    if (!(await broadcastSync())) return false
    // Edits made while the core was saving stay unsaved.
    if (JSON.stringify(doc.value) === storage.get(KEYS.layout)) {
      dirty.value = false
      storage.remove(KEYS.layoutDraft)
    }
    return true
  }

  function discardChanges() {
    let saved: LayoutDoc
    try {
      const stored = readStored(KEYS.layout)
      saved = normalizeLayout(stored ?? defaultLayout(t), t)
    } catch {
      saved = normalizeLayout(defaultLayout(t), t)
    }
    dirty.value = false
    storage.remove(KEYS.layoutDraft)
    doc.value = prepareForCore(saved)
    clampPage()
    applyThemePreset(saved.theme ?? 'cyber')
    applyDocAccent()
  }

  // ---- boards ----

  function activate(d: LayoutDoc, board: Board) {
    mirrorActive(d, board)
    pageIndex.value = 0
    applyThemePreset(board.theme ?? 'cyber')
  }

  async function setBoard(id: string) {
    if (id === doc.value.activeBoardId || !doc.value.boards.some((b) => b.id === id)) return
    const d = clone(doc.value)
    syncActiveBoard(d)
    activate(d, d.boards.find((b) => b.id === id)!)
    const savedBefore = storage.get(KEYS.layout)
    update(d, false)
    if (!dirty.value) await broadcastSync(savedBefore)
  }

  async function addBoard() {
    const d = clone(doc.value)
    syncActiveBoard(d)
    const ts = stamp()
    const board: Board = {
      id: `board_${ts}`,
      name: t('boards.fallbackName', { n: d.boards.length + 1 }),
      rows: d.rows,
      cols: d.cols,
      gridUnit: 3,
      pages: [{ id: `page_${ts}`, name: t('grid.pageN', { n: 1 }), buttons: [] }],
    }
    if (d.theme) board.theme = d.theme
    if (d.accentColor) board.accentColor = d.accentColor
    d.boards.push(board)
    update(d)
    await setBoard(board.id)
  }

  function duplicateBoard(id: string) {
    const d = clone(doc.value)
    syncActiveBoard(d)
    const src = d.boards.find((b) => b.id === id)
    if (!src) return
    const ts = stamp()
    const copy: Board = clone(src)
    copy.id = `board_${ts}`
    copy.name = t('boards.copyName', { name: src.name })
    copy.pages.forEach((p, i) => {
      p.id = `page_${ts}_${i}`
      p.buttons.forEach((b, j) => (b.id = `btn_${ts}_${i}_${j}`))
    })
    d.boards.push(copy)
    update(d)
  }

  async function removeBoard(id: string) {
    const idx = doc.value.boards.findIndex((b) => b.id === id)
    if (idx < 0 || doc.value.boards.length <= 1) return
    if (!(await ask(t('boards.removeConfirm', { name: doc.value.boards[idx].name }), 'warning'))) return
    const d = clone(doc.value)
    syncActiveBoard(d)
    const wasActive = d.activeBoardId === id
    d.boards.splice(idx, 1)
    if (wasActive) activate(d, d.boards[Math.min(idx, d.boards.length - 1)])
    update(d)
  }

  function renameBoard(id: string, text: string) {
    const d = clone(doc.value)
    syncActiveBoard(d)
    const board = d.boards.find((b) => b.id === id)
    if (!board) return
    const name = text.trim()
    if (!name || name === board.name) return
    board.name = name
    update(d)
  }

  // ---- pages ----

  function addPage() {
    const d = clone(doc.value)
    d.pages.push({ id: `page_${stamp()}`, name: t('grid.pageN', { n: d.pages.length + 1 }), buttons: [] })
    pageIndex.value = d.pages.length - 1
    update(d)
  }

  function removePage(index: number) {
    if (doc.value.pages.length <= 1 || index < 0 || index >= doc.value.pages.length) return
    const d = clone(doc.value)
    d.pages.splice(index, 1)
    if (pageIndex.value > index) pageIndex.value--
    update(d)
  }

  function renamePage(index: number, text: string) {
    const d = clone(doc.value)
    const page = d.pages[index]
    if (!page) return
    page.name = text.trim() ? text : t('grid.pageN', { n: index + 1 })
    update(d)
  }

  function setPage(index: number) {
    pageIndex.value = index
    clampPage()
  }

  // ---- grid ----

  const pageRects = (p: Page) => p.buttons.map(rectOf)

  /** Places a new button at the first free spot of the current page, or on a new page. */
  function placeNew(d: LayoutDoc, make: (n: number) => Button, size: { w: number; h: number }): Button {
    const w = Math.min(size.w, d.cols)
    const h = Math.min(size.h, d.rows)
    let pi = pageIndex.value
    let pos = firstFreePosition(w, h, pageRects(d.pages[pi]), d.rows, d.cols)
    if (!pos.found) {
      d.pages.push({ id: `page_${stamp()}`, name: t('grid.pageN', { n: d.pages.length + 1 }), buttons: [] })
      pi = d.pages.length - 1
      pos = firstFreePosition(w, h, [], d.rows, d.cols)
    }
    const button = { ...make(d.pages[pi].buttons.length + 1), x: pos.x, y: pos.y, w, h }
    d.pages[pi].buttons.push(button)
    pageIndex.value = pi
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
    const d = clone(doc.value)
    const b = placeNew(d, (n) => newButton(d, n), { w: 3, h: 3 })
    update(d)
    return b.id
  }

  function addButtonAt(x: number, y: number): string | undefined {
    const d = clone(doc.value)
    const page = d.pages[pageIndex.value]
    const rect = growFromCell(x, y, pageRects(page), d.rows, d.cols)
    if (!rect) return undefined
    const b = { ...newButton(d, page.buttons.length + 1), ...rect }
    page.buttons.push(b)
    update(d)
    return b.id
  }

  function pasteButton(button: Button): string {
    const d = clone(doc.value)
    const src = clone(button)
    const b = placeNew(
      d,
      () => ({ ...src, id: `btn_${stamp()}`, label: src.label ? `${src.label} (copy)` : src.label ?? '' }),
      { w: src.w ?? 3, h: src.h ?? 3 },
    )
    update(d)
    return b.id
  }

  function removeButton(id: string) {
    const d = clone(doc.value)
    const page = d.pages[pageIndex.value]
    const i = page.buttons.findIndex((b) => b.id === id)
    if (i < 0) return
    page.buttons.splice(i, 1)
    update(d)
  }

  /**
   * Applies rectangles of the current page; the grid grows to hold them (in whole large
   * cells). Nothing is written when nothing changed.
   */
  function commitRects(rects: Map<string, Rect>, rows: number, cols: number) {
    const d = clone(doc.value)
    const page = d.pages[pageIndex.value]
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
    if (grows || changed) update(d)
  }

  /** Moves or resizes one button to `target`, pushing the others out of its way. */
  function moveWithPush(id: string, target: Rect, rows: number, cols: number) {
    const page = currentPage.value
    const rects = new Map(page.buttons.map((b) => [b.id, rectOf(b)] as const))
    const g = grownGrid([target], Math.max(rows, doc.value.rows), Math.max(cols, doc.value.cols))
    commitRects(pushRects(rects, id, target, g.rows, g.cols), g.rows, g.cols)
  }

  function placeButton(id: string, rect: Rect) {
    const b = currentPage.value.buttons.find((x) => x.id === id)
    if (!b) return
    const target = clampRect(rect, b.buttonKind, doc.value.rows, doc.value.cols)
    moveWithPush(id, target, doc.value.rows, doc.value.cols)
  }

  function moveButtonToPage(id: string, index: number) {
    if (index === pageIndex.value || index < 0 || index >= doc.value.pages.length) return
    const d = clone(doc.value)
    const from = d.pages[pageIndex.value]
    const i = from.buttons.findIndex((b) => b.id === id)
    if (i < 0) return
    const [b] = from.buttons.splice(i, 1)
    const to = d.pages[index]
    const r = rectOf(b)
    const pos = firstFreePosition(r.w, r.h, pageRects(to), d.rows, d.cols)
    Object.assign(b, { x: pos.x, y: pos.y })
    to.buttons.push(b)
    d.rows = Math.max(d.rows, Math.min(roundUp3(pos.y + r.h), Math.max(d.rows, MAX_ROWS)))
    update(d)
  }

  async function arrangeCurrentPage() {
    if (!(await ask(t('grid.arrangeConfirm'), 'warning'))) return
    const page = currentPage.value
    const items = page.buttons.map((b) => ({ id: b.id, rect: rectOf(b) }))
    const rects = arrangeRects(items, doc.value.cols)
    const changed = items.some((it) => !sameRect(it.rect, rects.get(it.id)!))
    if (changed) {
      commitRects(rects, doc.value.rows, doc.value.cols)
      toast('info', t('grid.arranged'))
    } else toast('info', t('grid.arrangeNoop'))
  }

  function fitBoard(rows: number, cols: number): Map<string, Rect>[] | null {
    const fits: Map<string, Rect>[] = []
    for (const page of doc.value.pages) {
      const fit = fitPage(page.buttons.map((b) => ({ id: b.id, rect: rectOf(b) })), rows, cols)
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
    const d = clone(doc.value)
    d.rows = rows
    d.cols = cols
    d.pages.forEach((p, i) => p.buttons.forEach((b) => Object.assign(b, fits[i].get(b.id))))
    update(d)
    return true
  }

  // ---- editors and core events ----

  function updateLayout(next: LayoutDoc) {
    update(clone(next))
  }

  function setAccentColor(color: string | undefined) {
    const d = clone(doc.value)
    if (color) d.accentColor = color
    else delete d.accentColor
    update(d)
  }

  function applyRemoteAccent(payload: unknown) {
    const color = typeof payload === 'string' && payload ? payload : undefined
    if ((doc.value.accentColor || undefined) === color) return
    const d = clone(doc.value)
    if (color) d.accentColor = color
    else delete d.accentColor
    const boardId = d.activeBoardId
    update(d, false)
    if (dirty.value) {
      try {
        const saved = readStored(KEYS.layout) as LayoutDoc | undefined
        if (saved && typeof saved === 'object') {
          const setOn = (o: Record<string, any>) => (color ? (o.accentColor = color) : delete o.accentColor)
          if (saved.activeBoardId === boardId) setOn(saved)
          const board = saved.boards?.find((b) => b.id === boardId)
          if (board) setOn(board)
          storage.set(KEYS.layout, JSON.stringify(saved))
        }
      } catch (e) {
        console.error('Could not update the saved layout with the accent colour:', e)
      }
    }
  }

  /** Sets `appPath` of every button with this id; returns whether any matched. */
  function setSoundPath(d: Record<string, any>, buttonId: string, path: string): boolean {
    let hit = false
    const visit = (buttons: unknown) => {
      if (!Array.isArray(buttons)) return
      for (const b of buttons)
        if (b && b.id === buttonId) {
          b.appPath = path
          hit = true
        }
    }
    for (const p of d.pages ?? []) visit(p.buttons)
    visit(d.buttons)
    for (const board of d.boards ?? []) for (const p of board.pages ?? []) visit(p.buttons)
    return hit
  }

  async function applyImportedSound(buttonId: string, path: string) {
    const d = clone(doc.value)
    if (!setSoundPath(d, buttonId, path)) return
    const savedBefore = storage.get(KEYS.layout)
    update(d, false)
    if (!dirty.value) {
      await broadcastSync(savedBefore)
      return
    }
    try {
      const saved = readStored(KEYS.layout) as LayoutDoc | undefined
      if (!saved || typeof saved !== 'object') return
      setSoundPath(saved, buttonId, path)
      storage.set(KEYS.layout, JSON.stringify(saved))
      await pushToCore(saved)
    } catch (e) {
      console.error('Could not write the imported sound into the saved layout:', e)
    }
  }

  /** A layout sent over the page's own device connection replaces ours as saved. */
  function applyRemoteLayout(payload: unknown) {
    const d = normalizeLayout(payload, t)
    dirty.value = false
    storage.remove(KEYS.layoutDraft)
    update(d, false)
    applyThemePreset(d.theme ?? 'cyber')
  }

  // ---- files ----

  async function exportLayout() {
    const name = exportFileName()
    const b = bridge()
    try {
      if (b) {
        const path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] })
        if (!path) return
        await b.invoke('export_layout_to_path', { path, layout: doc.value })
      } else {
        const blob = new Blob([JSON.stringify(doc.value, null, 2)], { type: 'application/json' })
        const a = document.createElement('a')
        a.href = URL.createObjectURL(blob)
        a.download = name
        document.body.appendChild(a)
        a.click()
        a.remove()
        setTimeout(() => URL.revokeObjectURL(a.href), 1000)
      }
      toast('info', t('backup.exported'))
    } catch (e) {
      toast('error', t('backup.exportFailed', { error: translateError(e) }))
    }
  }

  /** Replaces the layout with a file's, as unsaved changes. Returns whether it worked. */
  async function importLayout(file: File): Promise<boolean> {
    try {
      const parsed = parseImportedLayout(await file.text(), t)
      const d = normalizeLayout(parsed, t)
      pageIndex.value = 0
      update(d)
      toast('info', t('backup.imported', { name: file.name }))
      return true
    } catch (e) {
      toast('error', t('backup.importFailed', { error: translateError(e) }))
      return false
    }
  }

  // ---- start ----

  /** Takes a layout as the saved one without handing it back to the core. */
  function adopt(stored: unknown) {
    const d = normalizeLayout(stored, t)
    doc.value = prepareForCore(d)
    storage.set(KEYS.layout, JSON.stringify(doc.value))
    clampPage()
    applyThemePreset(d.theme ?? 'cyber')
    applyDocAccent()
  }

  async function start() {
    let d = normalizeLayout(defaultLayout(t), t)
    let stored = false
    try {
      const saved = readStored(KEYS.layout)
      if (saved !== undefined) {
        d = normalizeLayout(saved, t)
        stored = true
      }
    } catch (e) {
      console.error('The saved layout could not be read:', e)
    }
    try {
      const draft = readStored(KEYS.layoutDraft)
      if (draft !== undefined) {
        d = normalizeLayout(draft, t)
        dirty.value = true
        stored = true
      }
    } catch {
      storage.remove(KEYS.layoutDraft)
    }
    doc.value = prepareForCore(d)
    clampPage()
    applyDocAccent()
    if (!inShell() || dirty.value) return
    if (!stored) {
      // This webview holds no layout (new storage, cleared data): the layout the core has
      // stored is the user's, and the default is only for a first start with none at all.
      try {
        const core = await invoke<unknown>('load_layout_config')
        if (dirty.value) return
        if (core !== null && core !== undefined) {
          adopt(core)
          return
        }
      } catch (e) {
        // The core keeps its file (and a copy of it) untouched until the user saves.
        console.error('The stored layout could not be read:', e)
        toast('error', translateError(e))
        return
      }
    }
    // The core starts from the page's saved layout; a draft stays ours until saved.
    const initial = doc.value
    await iconsReady()
    if (dirty.value) return
    const pushed = prepareForCore(clone(initial))
    const failure = await pushToCore(pushed)
    if (failure === null && !stored && !dirty.value) storage.set(KEYS.layout, JSON.stringify(pushed))
  }

  const started = start()

  return {
    doc, pageIndex, dirty, lastToast, lastMetrics, activeBoard, currentPage, started,
    toast, clearToast, saveLayout, broadcastSync, discardChanges,
    setBoard, addBoard, duplicateBoard, removeBoard, renameBoard,
    addPage, removePage, renamePage, setPage,
    addButton, addButtonAt, pasteButton, removeButton, placeButton, moveWithPush, commitRects,
    moveButtonToPage, arrangeCurrentPage, resizeGrid, canResizeGrid,
    updateLayout, setAccentColor, applyRemoteAccent, applyImportedSound, applyRemoteLayout,
    exportLayout, importLayout,
  }
})
