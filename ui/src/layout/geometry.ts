// Placement rules of the free grid: every function here is pure and works on rectangles
// in small cells, so the store and the view share one set of rules.
import { MAX_COLS, MAX_ROWS, minSizeOf, roundUp3, type Rect } from './types'

/** Touching edges do not overlap. */
export function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h
}

function fitsGrid(r: Rect, rows: number, cols: number): boolean {
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= cols && r.y + r.h <= rows
}

function lowestBottom(rects: Rect[]): number {
  return rects.reduce((m, r) => Math.max(m, r.y + r.h), 0)
}

/**
 * Nearest free place for `want` among `others`: rings of growing distance around the
 * wanted corner, top row of a ring first. Nothing free: column 0 below everything.
 */
export function nearestFreeSpot(want: Rect, others: Rect[], rows: number, cols: number): { x: number; y: number; found: boolean } {
  const limit = rows + cols + 4
  for (let t = 0; t <= limit; t++) {
    for (let dy = -t; dy <= t; dy++) {
      const dxs: number[] = []
      if (Math.abs(dy) === t) for (let dx = -t; dx <= t; dx++) dxs.push(dx)
      else dxs.push(-t, t)
      for (const dx of dxs) {
        const c = { x: want.x + dx, y: want.y + dy, w: want.w, h: want.h }
        if (fitsGrid(c, rows, cols) && !others.some((o) => overlaps(c, o))) return { x: c.x, y: c.y, found: true }
      }
    }
  }
  return { x: 0, y: lowestBottom(others), found: false }
}

/**
 * Keeps buttons in list order; one that overlaps a kept button is set aside and later
 * moved to its nearest free spot among the kept ones.
 */
export function resolveOverlaps(rects: Rect[], rows: number, cols: number): Rect[] {
  const out = rects.map((r) => ({ ...r }))
  const kept: Rect[] = []
  const aside: number[] = []
  out.forEach((r, i) => {
    if (kept.some((k) => overlaps(r, k))) aside.push(i)
    else kept.push(r)
  })
  for (const i of aside) {
    const spot = nearestFreeSpot(out[i], kept, rows, cols)
    out[i].x = spot.x
    out[i].y = spot.y
    kept.push(out[i])
  }
  return out
}

/** Row by row from the top, left to right; none: the row just below the grid. */
export function firstFreePosition(w: number, h: number, others: Rect[], rows: number, cols: number): { x: number; y: number; found: boolean } {
  for (let y = 0; y <= rows - h; y++) {
    for (let x = 0; x <= cols - w; x++) {
      const c = { x, y, w, h }
      if (!others.some((o) => overlaps(c, o))) return { x, y, found: true }
    }
  }
  return { x: 0, y: rows, found: false }
}

/**
 * Moves one button to `target` and pushes the others out of its way, breadth first:
 * each displaced button goes to its nearest free spot and may displace others in turn.
 * The moved button never moves again.
 */
export function pushRects(rects: Map<string, Rect>, movedId: string, target: Rect, rows: number, cols: number): Map<string, Rect> {
  const out = new Map<string, Rect>()
  for (const [id, r] of rects) out.set(id, { ...r })
  out.set(movedId, { ...target })
  const settled = new Set<string>([movedId])
  const queue: string[] = []
  const enqueueOverlapping = (id: string) => {
    const r = out.get(id)!
    for (const [oid, o] of out) if (oid !== id && !settled.has(oid) && overlaps(r, o)) queue.push(oid)
  }
  enqueueOverlapping(movedId)
  while (queue.length) {
    const id = queue.shift()!
    if (settled.has(id)) continue
    settled.add(id)
    const r = out.get(id)!
    const others = [...out].filter(([oid]) => oid !== id).map(([, o]) => o)
    const spot = nearestFreeSpot(r, others, rows, cols)
    r.x = spot.x
    r.y = spot.y
    enqueueOverlapping(id)
  }
  return out
}

/**
 * Tidy-up order: by top then left, cut into bands of buttons whose tops lie above the
 * band starter's bottom, each band by left then top; then packed from the top with
 * widths capped to the grid.
 */
export function arrangeRects(items: { id: string; rect: Rect }[], cols: number): Map<string, Rect> {
  const sorted = [...items].sort((a, b) => a.rect.y - b.rect.y || a.rect.x - b.rect.x)
  const order: typeof items = []
  let i = 0
  while (i < sorted.length) {
    const start = sorted[i].rect
    const band = [sorted[i]]
    let j = i + 1
    while (j < sorted.length && sorted[j].rect.y < start.y + start.h) band.push(sorted[j++])
    band.sort((a, b) => a.rect.x - b.rect.x || a.rect.y - b.rect.y)
    order.push(...band)
    i = j
  }
  const placed: Rect[] = []
  const out = new Map<string, Rect>()
  for (const it of order) {
    const w = Math.min(it.rect.w, cols)
    const h = it.rect.h
    let spot: Rect | null = null
    for (let y = 0; !spot; y++) {
      for (let x = 0; x <= cols - w; x++) {
        const c = { x, y, w, h }
        if (!placed.some((p) => overlaps(c, p))) {
          spot = c
          break
        }
      }
    }
    placed.push(spot)
    out.set(it.id, spot)
  }
  return out
}

/** The largest grid editing may reach, or the current grid when it is already larger. */
export function gridBounds(rows: number, cols: number): { rows: number; cols: number } {
  return { rows: Math.max(MAX_ROWS, rows), cols: Math.max(MAX_COLS, cols) }
}

/** Clamps a wanted rectangle to whole cells, the kind's minimum and the editing bounds. */
export function clampRect(r: Rect, kind: string | undefined, rows: number, cols: number): Rect {
  const b = gridBounds(rows, cols)
  const min = minSizeOf(kind)
  const w = Math.min(Math.max(Math.round(r.w), min.w), b.cols)
  const h = Math.min(Math.max(Math.round(r.h), min.h), b.rows)
  const x = Math.min(Math.max(Math.round(r.x), 0), b.cols - w)
  const y = Math.min(Math.max(Math.round(r.y), 0), b.rows - h)
  return { x, y, w, h }
}

/** Grid size after committing rectangles: never smaller, always multiples of three. */
export function grownGrid(rects: Rect[], rows: number, cols: number): { rows: number; cols: number } {
  const bottom = rects.reduce((m, r) => Math.max(m, r.y + r.h), 0)
  const right = rects.reduce((m, r) => Math.max(m, r.x + r.w), 0)
  return { rows: roundUp3(Math.max(rows, bottom)), cols: roundUp3(Math.max(cols, right)) }
}

/**
 * Fits one page's buttons into a new grid size, or null when they cannot all fit.
 * Buttons already inside stay; the others are pulled in and moved to their nearest free
 * spot; failing that the whole page is packed as by the tidy-up.
 */
export function fitPage(items: { id: string; rect: Rect }[], rows: number, cols: number): Map<string, Rect> | null {
  if (items.some((it) => it.rect.w > cols || it.rect.h > rows)) return null
  const out = new Map<string, Rect>()
  const kept: Rect[] = []
  const outside: typeof items = []
  for (const it of items) {
    if (fitsGrid(it.rect, rows, cols)) {
      out.set(it.id, { ...it.rect })
      kept.push(it.rect)
    } else outside.push(it)
  }
  let ok = true
  for (const it of outside) {
    const pulled = {
      ...it.rect,
      x: Math.min(Math.max(it.rect.x, 0), cols - it.rect.w),
      y: Math.min(Math.max(it.rect.y, 0), rows - it.rect.h),
    }
    const spot = nearestFreeSpot(pulled, kept, rows, cols)
    if (!spot.found) {
      ok = false
      break
    }
    const r = { ...pulled, x: spot.x, y: spot.y }
    out.set(it.id, r)
    kept.push(r)
  }
  if (ok) return out
  const packed = arrangeRects(items, cols)
  for (const r of packed.values()) if (r.y + r.h > rows) return null
  return packed
}

/** Grows a 1 x 1 rectangle at a free cell to the right, then down, up to one large cell. */
export function growFromCell(x: number, y: number, others: Rect[], rows: number, cols: number): Rect | null {
  const free = (r: Rect) => fitsGrid(r, rows, cols) && !others.some((o) => overlaps(r, o))
  if (!free({ x, y, w: 1, h: 1 })) return null
  let w = 1
  while (w < 3 && free({ x: x + w, y, w: 1, h: 1 })) w++
  let h = 1
  while (h < 3 && free({ x, y: y + h, w, h: 1 })) h++
  return { x, y, w, h }
}
