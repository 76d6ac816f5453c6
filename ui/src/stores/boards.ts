// Boards and the pages of the active board. A board switch made while there are no unsaved
// changes reaches the core at once; everything else waits for a save.
import { defineStore } from 'pinia'
import { ask } from '../bridge'
import { t } from '../i18n'
import { mirrorActive } from '../layout/normalize'
import { savedCopy } from '../layout/persistence'
import { clone, stamp, syncActiveBoard } from '../layout/prepare'
import type { Board, LayoutDoc } from '../layout/types'
import { applyThemePreset } from '../theme/mode'
import { useLayoutStore } from './layout'
import { useLayoutSyncStore } from './layoutSync'

export const useBoardsStore = defineStore('boards', () => {
  const layout = useLayoutStore()

  /** A copy of the document with the working copy written back into its board. */
  function edited(): LayoutDoc {
    const d = clone(layout.doc)
    syncActiveBoard(d)
    return d
  }

  function activate(d: LayoutDoc, board: Board) {
    mirrorActive(d, board)
    layout.pageIndex = 0
    applyThemePreset(board.theme ?? 'cyber')
  }

  async function setBoard(id: string) {
    if (id === layout.doc.activeBoardId || !layout.doc.boards.some((b) => b.id === id)) return
    const d = edited()
    activate(d, d.boards.find((b) => b.id === id)!)
    const savedBefore = savedCopy.text()
    layout.update(d, false)
    if (!layout.dirty) await useLayoutSyncStore().broadcastSync(savedBefore)
  }

  async function addBoard() {
    const d = edited()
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
    layout.update(d)
    await setBoard(board.id)
  }

  function duplicateBoard(id: string) {
    const d = edited()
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
    layout.update(d)
  }

  async function removeBoard(id: string) {
    const idx = layout.doc.boards.findIndex((b) => b.id === id)
    if (idx < 0 || layout.doc.boards.length <= 1) return
    if (!(await ask(t('boards.removeConfirm', { name: layout.doc.boards[idx].name }), 'warning'))) return
    const d = edited()
    const wasActive = d.activeBoardId === id
    d.boards.splice(idx, 1)
    if (wasActive) activate(d, d.boards[Math.min(idx, d.boards.length - 1)])
    layout.update(d)
  }

  // Typed into the board bar a key at a time: renews only that board.
  function renameBoard(id: string, text: string) {
    const board = layout.doc.boards.find((b) => b.id === id)
    const name = text.trim()
    if (!board || !name || name === board.name) return
    layout.editBoard(id, (b) => (b.name = name))
  }

  function addPage() {
    const d = clone(layout.doc)
    d.pages.push({ id: `page_${stamp()}`, name: t('grid.pageN', { n: d.pages.length + 1 }), buttons: [] })
    layout.pageIndex = d.pages.length - 1
    layout.update(d)
  }

  function removePage(index: number) {
    if (layout.doc.pages.length <= 1 || index < 0 || index >= layout.doc.pages.length) return
    const d = clone(layout.doc)
    d.pages.splice(index, 1)
    if (layout.pageIndex > index) layout.pageIndex--
    layout.update(d)
  }

  function renamePage(index: number, text: string) {
    const d = clone(layout.doc)
    const page = d.pages[index]
    if (!page) return
    page.name = text.trim() ? text : t('grid.pageN', { n: index + 1 })
    layout.update(d)
  }

  return { setBoard, addBoard, duplicateBoard, removeBoard, renameBoard, addPage, removePage, renamePage }
})
