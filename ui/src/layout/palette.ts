// Colours handed to new buttons, least used first so a board stays varied.
import type { Board } from './types'

export const NEW_BUTTON_PALETTE = [
  '#4f46e5', '#059669', '#ea580c', '#db2777', '#0891b2', '#ca8a04',
  '#7c3aed', '#dc2626', '#0d9488', '#2563eb', '#65a30d', '#475569',
]

export function pickNewButtonColor(board: Pick<Board, 'pages'>): string {
  const counts = new Map<string, number>()
  for (const p of board.pages)
    for (const b of p.buttons) {
      const c = typeof b.backgroundColor === 'string' ? b.backgroundColor.toLowerCase() : ''
      counts.set(c, (counts.get(c) ?? 0) + 1)
    }
  let best = NEW_BUTTON_PALETTE[0]
  let bestCount = Infinity
  for (const c of NEW_BUTTON_PALETTE) {
    const n = counts.get(c) ?? 0
    if (n < bestCount) {
      best = c
      bestCount = n
    }
  }
  return best
}
