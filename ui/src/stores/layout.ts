// The layout document being edited: the working copy, the page shown, whether it has
// unsaved changes. Every change goes through `update`, which keeps the active board, the
// stored draft and the window's accent in step; typing into a button or a board's name goes
// through `editButton` and `editBoard`, which renew only what changed. Saving and the core's
// copy are in `layoutSync`, the edits in `boards` and `grid`.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { t } from '../i18n'
import { defaultLayout } from '../layout/defaults'
import { normalizeLayout } from '../layout/normalize'
import { draft, persist } from '../layout/persistence'
import { clone, prepareForCore, refreshIconData, syncActiveBoard } from '../layout/prepare'
import type { Board, Button, LayoutDoc, Page } from '../layout/types'
import { keptComputed, sameRows } from '../lib/keptComputed'
import { applyDocAccent } from '../theme/documentTheme'

export const useLayoutStore = defineStore('layout', () => {
  const doc = shallowRef<LayoutDoc>(normalizeLayout(defaultLayout(t), t))
  const pageIndex = ref(0)
  const dirty = ref(false)

  const activeBoard = computed<Board>(() => doc.value.boards.find((b) => b.id === doc.value.activeBoardId) ?? doc.value.boards[0])
  const currentPage = computed<Page>(() => doc.value.pages[pageIndex.value] ?? doc.value.pages[0])
  const activeBoardId = computed(() => doc.value.activeBoardId)
  // The boards and pages as their lists show them (board bar, page tabs, choices). A button
  // edit keeps these values, so those lists are not rendered again at each keystroke.
  const boardList = keptComputed(() => doc.value.boards.map((b) => ({ id: b.id, name: b.name, icon: b.icon })), sameRows)
  const pageList = keptComputed(() => doc.value.pages.map((p) => ({ id: p.id, name: p.name })), sameRows)

  function clampPage() {
    const max = Math.max(0, doc.value.pages.length - 1)
    pageIndex.value = Math.min(Math.max(0, pageIndex.value), max)
  }

  function setPage(index: number) {
    pageIndex.value = index
    clampPage()
  }

  /** Replaces the working copy without writing it anywhere. */
  function replace(next: LayoutDoc) {
    doc.value = prepareForCore(next)
    clampPage()
  }

  // The draft of a burst of field edits is written once typing pauses (or every couple of
  // seconds while it goes on), never at each keystroke: writing a large layout costs more
  // than a frame. It is written at once before the page hides or closes, before a save, and
  // by every other change (a board switch among them), so nothing typed is lost.
  const DRAFT_IDLE_MS = 300
  const DRAFT_LATEST_MS = 2000
  let draftIdle: ReturnType<typeof setTimeout> | undefined
  let draftLatest: ReturnType<typeof setTimeout> | undefined

  function cancelDraftWrite(): boolean {
    const pending = draftLatest !== undefined
    clearTimeout(draftIdle)
    clearTimeout(draftLatest)
    draftIdle = draftLatest = undefined
    return pending
  }

  /** Writes the draft an edit left for later, if any. */
  function flushDraft() {
    // A save or a discard since then left no draft to write.
    if (cancelDraftWrite() && dirty.value) draft.write(doc.value)
  }

  function writeDraftSoon() {
    clearTimeout(draftIdle)
    draftIdle = setTimeout(flushDraft, DRAFT_IDLE_MS)
    draftLatest ??= setTimeout(flushDraft, DRAFT_LATEST_MS)
  }

  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', flushDraft)
    window.addEventListener('beforeunload', flushDraft)
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flushDraft()
    })
  }

  /** Sets the document and keeps every copy of it in step. */
  function update(next: LayoutDoc, markDirty = true) {
    if (markDirty) dirty.value = true
    replace(next)
    applyDocAccent(doc.value)
    cancelDraftWrite()
    persist(doc.value, dirty.value)
  }

  /**
   * Applies an edit to one button of the current page, as an unsaved change. Only that
   * button and what holds it are new objects, so every other tile keeps its object and is
   * not drawn again; the icon drawings are rebuilt only when an icon changed.
   */
  function editButton(id: string, edit: (b: Button) => void) {
    const current = doc.value
    const page = current.pages[pageIndex.value]
    const index = page ? page.buttons.findIndex((x) => x.id === id) : -1
    if (!page || index < 0) return
    const before = page.buttons[index]
    const b = clone(before)
    edit(b)
    const buttons = page.buttons.slice()
    buttons[index] = b
    const pages = current.pages.slice()
    pages[pageIndex.value] = { ...page, buttons }
    const d: LayoutDoc = {
      ...current,
      pages,
      boards: current.boards.map((x) => (x.id === current.activeBoardId ? { ...x } : x)),
    }
    syncActiveBoard(d)
    if (b.icon !== before.icon || b.toggleConfig?.onIcon !== before.toggleConfig?.onIcon) refreshIconData(d)
    dirty.value = true
    doc.value = d
    writeDraftSoon()
  }

  /**
   * Applies an edit to a board's own fields (its name), as an unsaved change. The board's
   * pages and buttons keep their objects, so no tile is drawn again.
   */
  function editBoard(id: string, edit: (b: Board) => void) {
    const current = doc.value
    const index = current.boards.findIndex((x) => x.id === id)
    if (index < 0) return
    const board = { ...current.boards[index] }
    edit(board)
    const boards = current.boards.slice()
    boards[index] = board
    const d: LayoutDoc = { ...current, boards }
    if (id === current.activeBoardId) syncActiveBoard(d)
    dirty.value = true
    doc.value = d
    writeDraftSoon()
  }

  function updateLayout(next: LayoutDoc) {
    update(clone(next))
  }

  function setAccentColor(color: string | undefined) {
    const d = clone(doc.value)
    if (color) d.accentColor = color
    else delete d.accentColor
    update(d)
  }

  return {
    doc, pageIndex, dirty, activeBoard, currentPage, activeBoardId, boardList, pageList,
    setPage, replace, update, editButton, editBoard, updateLayout, setAccentColor, flushDraft,
  }
})
