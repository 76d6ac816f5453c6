// Document helpers shared by the layout stores: copies, fresh ids, and the form in which a
// layout is handed to the core.
import { iconDrawing } from '../icons/drawing'
import type { LayoutDoc } from './types'

export const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v))

let lastStamp = 0
/** Millisecond time stamps for new ids, never the same twice in one run. */
export function stamp(): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1)
  return lastStamp
}

/** Copies the top-level working copy back into the active board. */
export function syncActiveBoard(d: LayoutDoc) {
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

/** Every icon name a button of any board uses (pictures aside). */
export function iconNamesOf(d: LayoutDoc): Set<string> {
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
  return names
}

/** Drawings of every icon a button of any board uses, so phones need not fetch them. */
export function refreshIconData(d: LayoutDoc) {
  const data: NonNullable<LayoutDoc['iconData']> = {}
  for (const name of [...iconNamesOf(d)].sort()) {
    const drawing = iconDrawing(name)
    if (drawing) data[name] = drawing
  }
  d.iconData = data
}

export function prepareForCore(d: LayoutDoc): LayoutDoc {
  syncActiveBoard(d)
  refreshIconData(d)
  return d
}

/**
 * Sets `appPath` of every sound button with this id in any copy of the buttons; whether any
 * matched. A button made another kind since the save keeps its path: a phone's file must
 * never become what an app or command button opens.
 */
export function setSoundPath(d: Record<string, any>, buttonId: string, path: string): boolean {
  let hit = false
  const visit = (buttons: unknown) => {
    if (!Array.isArray(buttons)) return
    for (const b of buttons)
      if (b && b.id === buttonId && b.actionType === 'sound') {
        b.appPath = path
        hit = true
      }
  }
  for (const p of d.pages ?? []) visit(p.buttons)
  visit(d.buttons)
  for (const board of d.boards ?? []) for (const p of board.pages ?? []) visit(p.buttons)
  return hit
}
