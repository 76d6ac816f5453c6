import { describe, expect, it } from 'vitest'
import {
  arrangeRects, clampRect, firstFreePosition, fitPage, growFromCell, grownGrid, nearestFreeSpot, overlaps, pushRects, resolveOverlaps,
} from '../../src/layout/geometry'
import type { Rect } from '../../src/layout/types'

const r = (x: number, y: number, w = 3, h = 3): Rect => ({ x, y, w, h })

describe('overlap test', () => {
  it.each([
    ['same place', r(0, 0), r(0, 0), true],
    ['touching side by side', r(0, 0), r(3, 0), false],
    ['touching above and below', r(0, 0), r(0, 3), false],
    ['one cell shared', r(0, 0), r(2, 2), true],
    ['inside', r(0, 0, 6, 6), r(1, 1, 1, 1), true],
    ['apart', r(0, 0), r(5, 5), false],
  ])('%s', (_name, a, b, want) => {
    expect(overlaps(a, b)).toBe(want)
    expect(overlaps(b, a)).toBe(want)
  })
})

describe('nearest free spot', () => {
  it('keeps the wanted place when it is free', () => {
    expect(nearestFreeSpot(r(3, 0), [r(0, 0)], 9, 12)).toMatchObject({ x: 3, y: 0, found: true })
  })
  it('takes the first free candidate of the nearest ring, upper rows first', () => {
    // Rings 1 and 2 overlap; in ring 3 the row dy = 0 (x + 3) comes before dy = 3.
    expect(nearestFreeSpot(r(0, 0), [r(0, 0)], 9, 12)).toMatchObject({ x: 3, y: 0, found: true })
  })
  it('scans a ring from its top row, left to right', () => {
    expect(nearestFreeSpot(r(3, 3), [r(3, 3), r(0, 3), r(6, 3)], 9, 12)).toMatchObject({ x: 0, y: 0 })
  })
  it('stays inside the grid', () => {
    const spot = nearestFreeSpot(r(10, 7), [], 9, 12)
    expect(spot).toMatchObject({ x: 9, y: 6, found: true })
  })
  it('falls back to column 0 below the lowest rectangle when the grid is full', () => {
    expect(nearestFreeSpot(r(0, 0), [r(0, 0), r(3, 0, 3, 5)], 3, 6)).toEqual({ x: 0, y: 5, found: false })
  })
})

describe('resolving overlaps', () => {
  it('moves later buttons out of earlier ones, in order', () => {
    expect(resolveOverlaps([r(0, 0), r(0, 0), r(3, 0)], 9, 12)).toEqual([r(0, 0), r(0, 3), r(3, 0)])
  })
  it('puts a button that does not fit at column 0 below everything', () => {
    expect(resolveOverlaps([r(0, 0), r(3, 0), r(0, 0)], 3, 6)).toEqual([r(0, 0), r(3, 0), r(0, 3)])
  })
})

describe('first free position', () => {
  it.each([
    ['empty grid', [], { x: 0, y: 0, found: true }],
    ['after the first button', [r(0, 0)], { x: 3, y: 0, found: true }],
    ['a gap in the second row', [r(0, 0), r(3, 0), r(0, 3)], { x: 3, y: 3, found: true }],
    ['full grid: the row below', [r(0, 0), r(3, 0), r(0, 3), r(3, 3)], { x: 0, y: 6, found: false }],
  ])('%s', (_n, others, want) => {
    expect(firstFreePosition(3, 3, others as Rect[], 6, 6)).toEqual(want)
  })
})

describe('pushing', () => {
  const map = (o: Record<string, Rect>) => new Map(Object.entries(o))

  it('pushes the button underneath to its nearest free spot; the moved one stays', () => {
    const out = pushRects(map({ a: r(0, 0), b: r(3, 0) }), 'a', r(3, 0), 9, 12)
    expect(out.get('a')).toEqual(r(3, 0))
    expect(out.get('b')).toEqual(r(0, 0))
  })

  it('pushes in a chain: a displaced button moves the ones it lands on', () => {
    // Row of three on a grid only three rows high, one free slot at the far right.
    const out = pushRects(map({ a: r(0, 0), b: r(3, 0), c: r(6, 0) }), 'a', r(2, 0), 3, 12)
    expect(out.get('a')).toEqual(r(2, 0))
    const all = [...out.values()]
    for (let i = 0; i < all.length; i++) for (let j = i + 1; j < all.length; j++) expect(overlaps(all[i], all[j])).toBe(false)
    expect(out.get('b')!.x).toBeGreaterThanOrEqual(5)
  })

  it('never moves a button that was not in the way', () => {
    const out = pushRects(map({ a: r(0, 0), b: r(6, 6) }), 'a', r(0, 3), 9, 12)
    expect(out.get('b')).toEqual(r(6, 6))
  })
})

describe('tidy up', () => {
  it('packs by bands: a band is read left to right before the next band', () => {
    // b sits lower than a but starts above a's bottom, so it belongs to a's band.
    const items = [
      { id: 'a', rect: r(6, 0) },
      { id: 'b', rect: r(0, 2) },
      { id: 'c', rect: r(3, 6) },
    ]
    const out = arrangeRects(items, 12)
    expect(out.get('b')).toEqual(r(0, 0))
    expect(out.get('a')).toEqual(r(3, 0))
    expect(out.get('c')).toEqual(r(6, 0))
  })
  it('caps widths to the grid and goes on below without end', () => {
    const out = arrangeRects([{ id: 'wide', rect: r(0, 0, 20, 3) }, { id: 'x', rect: r(0, 3) }], 12)
    expect(out.get('wide')).toEqual(r(0, 0, 12, 3))
    expect(out.get('x')).toEqual(r(0, 3))
  })
})

describe('grid resize fitting', () => {
  const page = (...rects: Rect[]) => rects.map((rect, i) => ({ id: `b${i}`, rect }))
  it('keeps buttons already inside and pulls the others in', () => {
    const out = fitPage(page(r(0, 0), r(9, 0)), 9, 9)!
    expect(out.get('b0')).toEqual(r(0, 0))
    expect(out.get('b1')).toEqual(r(6, 0))
  })
  it('refuses a size smaller than a button', () => {
    expect(fitPage(page(r(0, 0, 3, 6)), 3, 12)).toBeNull()
  })
  it('packs the page when pulling in does not fit, and refuses when even that fails', () => {
    expect(fitPage(page(r(0, 0), r(3, 0), r(6, 0), r(9, 0)), 6, 6)).not.toBeNull()
    expect(fitPage(page(r(0, 0), r(3, 0), r(6, 0), r(9, 0), r(0, 3)), 6, 6)).toBeNull()
  })
})

describe('clamping a placed rectangle', () => {
  it.each([
    ['3×2 preset at column 35 of a 39-column grid moves left', r(35, 0, 9, 6), undefined, 15, 39, r(30, 0, 9, 6)],
    ['rounds and keeps a slider at least 3 wide', { x: 1.4, y: 0.6, w: 1, h: 0.2 }, 'slider', 9, 12, { x: 1, y: 1, w: 3, h: 1 }],
    ['never beyond 39 × 15 on a smaller grid', r(0, 0, 50, 20), undefined, 9, 12, r(0, 0, 39, 15)],
    ['a larger stored grid is the bound', r(40, 0, 3, 3), undefined, 9, 45, r(40, 0, 3, 3)],
    ['no negative position', r(-4, -2), undefined, 9, 12, r(0, 0)],
  ])('%s', (_n, rect, kind, rows, cols, want) => {
    expect(clampRect(rect, kind, rows, cols)).toEqual(want)
  })
})

describe('growing', () => {
  it('rounds the grid up to whole large cells and never shrinks it', () => {
    expect(grownGrid([r(12, 0, 2, 3)], 9, 12)).toEqual({ rows: 9, cols: 15 })
    expect(grownGrid([r(0, 0, 1, 1)], 9, 12)).toEqual({ rows: 9, cols: 12 })
  })
  it('grows a double-clicked cell right, then down, up to one large cell', () => {
    expect(growFromCell(0, 0, [], 9, 12)).toEqual(r(0, 0, 3, 3))
    expect(growFromCell(1, 0, [r(3, 0, 1, 1)], 9, 12)).toEqual(r(1, 0, 2, 3))
    expect(growFromCell(0, 7, [], 9, 12)).toEqual(r(0, 7, 3, 2))
    expect(growFromCell(0, 0, [r(0, 0)], 9, 12)).toBeNull()
  })
})
