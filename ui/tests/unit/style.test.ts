import { describe, expect, it } from 'vitest'
import { clampRect } from '../../src/layout/geometry'
import { backgroundSize, coverPlacement, hexTypingValid, parseHex, searchIcons, SIZE_PRESETS } from '../../src/layout/style'

describe('colour text', () => {
  it.each([
    ['#AbC', '#aabbcc'],
    [' aabbcc ', '#aabbcc'],
    ['#1E293B', '#1e293b'],
    ['#ab', null],
    ['#abcd', null],
    ['zzz', null],
    ['##abc', null],
  ])('%j parses to %j', (text, want) => {
    expect(parseHex(text)).toBe(want)
  })

  it.each([
    ['#a', true],
    ['#ab', true],
    ['zz', false],
    ['zzz', false],
    ['#abcd', false],
    ['#abc', true],
  ])('%j while typing counts as valid: %s', (text, valid) => {
    expect(hexTypingValid(text)).toBe(valid)
  })
})

describe('pictures', () => {
  it('a 400 x 100 icon covers the square with its middle part', () => {
    expect(coverPlacement(400, 100)).toEqual({ x: -144, y: 0, w: 384, h: 96 })
  })

  it.each([
    [2000, 1000, { w: 360, h: 180 }],
    [200, 100, { w: 200, h: 100 }],
    [5000, 2, { w: 360, h: 1 }],
  ])('a %i x %i background becomes %j', (w, h, want) => {
    expect(backgroundSize(w, h)).toEqual(want)
  })
})

describe('icon search', () => {
  const names = ['lucide:volume', 'lucide:volume-2', 'lucide:Volume-x', 'lucide:star', 'lucide:music']
  it('matches any part of the identifier, any case, up to the limit', () => {
    expect(searchIcons(names, 'VOLUME')).toEqual(['lucide:volume', 'lucide:volume-2', 'lucide:Volume-x'])
    expect(searchIcons(names, 'lucide:', 2)).toEqual(['lucide:volume', 'lucide:volume-2'])
  })
})

describe('size presets', () => {
  it('3×2 at column 35 of a 39-column grid moves left to fit', () => {
    const preset = SIZE_PRESETS.find((p) => p.label === '3×2')!
    expect(clampRect({ x: 35, y: 0, w: preset.w, h: preset.h }, 'action', 15, 39)).toMatchObject({ x: 30, w: 9, h: 6 })
  })
})
