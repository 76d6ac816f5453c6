// The editor's keyboard: save, copy and paste, delete, and arrows to move or resize the
// selected button. Silent while recording a shortcut, typing, or with a dialog open.
import { isEditable } from '../lib/keys'
import { rectOf } from '../layout/types'
import { useGridStore } from '../stores/grid'
import { useLayoutStore } from '../stores/layout'
import { useLayoutSyncStore } from '../stores/layoutSync'
import { useViewStore } from '../stores/view'
import { useWindowListener } from './useWindowListener'

const ARROWS: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }

export function useEditorKeys() {
  const layout = useLayoutStore()
  const grid = useGridStore()
  const sync = useLayoutSyncStore()
  const view = useViewStore()

  useWindowListener('keydown', (e) => {
    if (view.recording || isEditable(document.activeElement) || view.settingsOpen || view.pairingOpen) return
    const mod = e.ctrlKey || e.metaKey
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key
    if (mod && !e.shiftKey && key === 's') {
      e.preventDefault()
      if (layout.dirty) void sync.saveLayout()
      return
    }
    const b = layout.currentPage?.buttons.find((x) => x.id === view.selectedId)
    if (mod && key === 'c') {
      if (b) view.copied = JSON.parse(JSON.stringify(b))
      return
    }
    if (mod && key === 'v') {
      if (view.copied) view.selectedId = grid.pasteButton(view.copied)
      return
    }
    if (!b) return
    if (key === 'Delete' || key === 'Backspace') {
      e.preventDefault()
      grid.removeButton(b.id)
      view.selectedId = null
      return
    }
    const step = ARROWS[key]
    if (!step) return
    e.preventDefault()
    const r = rectOf(b)
    if (e.shiftKey) grid.placeButton(b.id, { ...r, w: r.w + step[0], h: r.h + step[1] })
    else grid.placeButton(b.id, { ...r, x: r.x + step[0], y: r.y + step[1] })
  })
}
