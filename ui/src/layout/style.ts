// What the Style tab writes: colour text parsing, picture sizes, icon searches and the size
// presets of the geometry fields.
import type { Rect } from './types'

/** "#abc", "aabbcc", " #AbC " → "#aabbcc"; anything else null. */
export function parseHex(text: string): string | null {
  const v = text.trim().replace(/^#/, '')
  if (!/^[0-9a-f]+$/i.test(v)) return null
  if (v.length === 3) return `#${[...v].map((c) => c + c).join('')}`.toLowerCase()
  if (v.length === 6) return `#${v}`.toLowerCase()
  return null
}

/** While typing: a short start of hexadecimal digits is still fine, longer texts must parse. */
export function hexTypingValid(text: string): boolean {
  const v = text.trim().replace(/^#/, '')
  return (v.length < 3 && /^[0-9a-f]*$/i.test(v)) || parseHex(text) !== null
}

export const ICON_SIZE = 96
export const ICON_NOTICE_CHARS = 28057
export const BG_MAX_SIDE = 360
export const BG_NOTICE_CHARS = 80000

/** Where a picture is drawn so that it covers a square icon, centred. */
export function coverPlacement(width: number, height: number, size = ICON_SIZE) {
  const scale = Math.max(size / width, size / height)
  const w = width * scale
  const h = height * scale
  return { x: (size - w) / 2, y: (size - h) / 2, w, h }
}

/** A background's size: its longer side at most 360 px, never enlarged, each side at least 1. */
export function backgroundSize(width: number, height: number, max = BG_MAX_SIDE) {
  const scale = Math.min(1, max / Math.max(width, height))
  return { w: Math.max(1, Math.round(width * scale)), h: Math.max(1, Math.round(height * scale)) }
}

/** Identifiers of `names` containing the search text (any case), at most `limit`. */
export function searchIcons(names: readonly string[], query: string, limit = 200): string[] {
  const q = query.trim().toLowerCase()
  const out: string[] = []
  for (const n of names) {
    if (n.toLowerCase().includes(q)) out.push(n)
    if (out.length >= limit) break
  }
  return out
}

export const SIZE_PRESETS: { label: string; w: number; h: number }[] = [
  { label: '⅓×⅓', w: 1, h: 1 },
  { label: '1×⅓', w: 3, h: 1 },
  { label: '1×1', w: 3, h: 3 },
  { label: '2×1', w: 6, h: 3 },
  { label: '1×2', w: 3, h: 6 },
  { label: '2×2', w: 6, h: 6 },
  { label: '3×2', w: 9, h: 6 },
]

/** The full-row preset: the row kept, the grid's whole width, three cells high. */
export const fullRow = (r: Rect, cols: number): Rect => ({ x: 0, y: r.y, w: cols, h: 3 })
