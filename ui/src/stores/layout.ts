// The layout document being edited: the working copy, the page shown, whether it has
// unsaved changes. Every change goes through `update`, which keeps the active board, the
// stored draft and the window's accent in step. Saving and the core's copy are in
// `layoutSync`, the edits in `boards` and `grid`.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { t } from '../i18n'
import { defaultLayout } from '../layout/defaults'
import { normalizeLayout } from '../layout/normalize'
import { persist } from '../layout/persistence'
import { clone, prepareForCore } from '../layout/prepare'
import type { Board, Button, LayoutDoc, Page } from '../layout/types'
import { applyDocAccent } from '../theme/documentTheme'

export const useLayoutStore = defineStore('layout', () => {
  const doc = shallowRef<LayoutDoc>(normalizeLayout(defaultLayout(t), t))
  const pageIndex = ref(0)
  const dirty = ref(false)

  const activeBoard = computed<Board>(() => doc.value.boards.find((b) => b.id === doc.value.activeBoardId) ?? doc.value.boards[0])
  const currentPage = computed<Page>(() => doc.value.pages[pageIndex.value] ?? doc.value.pages[0])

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

  /** Sets the document and keeps every copy of it in step. */
  function update(next: LayoutDoc, markDirty = true) {
    if (markDirty) dirty.value = true
    replace(next)
    applyDocAccent(doc.value)
    persist(doc.value, dirty.value)
  }

  /** Applies an edit to one button of the current page, as an unsaved change. */
  function editButton(id: string, edit: (b: Button) => void) {
    const d = clone(doc.value)
    const b = d.pages[pageIndex.value]?.buttons.find((x) => x.id === id)
    if (!b) return
    edit(b)
    update(d)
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
    doc, pageIndex, dirty, activeBoard, currentPage,
    setPage, replace, update, editButton, updateLayout, setAccentColor,
  }
})
