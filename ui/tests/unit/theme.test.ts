// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { clampModeColor, derivedProperties, hexToRgb, mix, rgbToHsl, COLOR_RANGES } from '../../src/theme/colors'
import { channelRange, channelsOf, colorOf, type Hsl } from '../../src/theme/colorSliders'
import { minWindowSize, readScale } from '../../src/theme/scale'
import { sectionInView } from '../../src/lib/scrollSpy'
import { isReservedKey } from '../../src/lib/keys'

describe('custom colours per mode', () => {
  it.each([
    ['dark', 'bg', '#FFFFFF'],
    ['dark', 'bg', '#ff0000'],
    ['dark', 'tint', '#000080'],
    ['light', 'bg', '#000000'],
    ['light', 'bg', '#00ff00'],
    ['light', 'tint', '#fafaff'],
  ] as const)('%s %s %s is pulled into the readable range with its hue', (mode, role, input) => {
    const out = clampModeColor(mode, role, input)!
    expect(out).toMatch(/^#[0-9a-f]{6}$/)
    const { s, l, h } = rgbToHsl(hexToRgb(out))
    const range = COLOR_RANGES[mode][role]
    expect(l).toBeGreaterThanOrEqual(range.l[0])
    expect(l).toBeLessThanOrEqual(range.l[1])
    expect(s).toBeLessThanOrEqual(range.s[1])
    expect(s).toBeGreaterThanOrEqual(range.s[0])
    const inH = rgbToHsl(hexToRgb(input)).h
    if (rgbToHsl(hexToRgb(input)).s > 0 && s > 1) expect(Math.abs(h - inH)).toBeLessThan(3)
  })

  it('stores white as a dark grey no lighter than 22 in the dark mode', () => {
    const out = clampModeColor('dark', 'bg', '#ffffff')!
    expect(out[1]).toBe(out[3])
    expect(rgbToHsl(hexToRgb(out)).l).toBeLessThanOrEqual(22)
    expect(rgbToHsl(hexToRgb(out)).l).toBeGreaterThan(21)
  })

  it('keeps a value already in range, lower-cased, and refuses non-colours', () => {
    expect(clampModeColor('light', 'tint', '#6D5EF7')).toBe('#6d5ef7')
    expect(clampModeColor('dark', 'bg', '#121320')).toBe('#121320')
    expect(clampModeColor('dark', 'bg', 'red')).toBeUndefined()
  })

  it('derives surfaces from a custom background and the brand from the accent first', () => {
    const dark = derivedProperties('dark', { bg: '#202020', tint: '#8474ff' }, '#ff8800')
    expect(dark).toMatchObject({
      '--bg': '#202020',
      '--bg-subtle': mix('#202020', 0, 0.33),
      '--surface': mix('#202020', 255, 0.04),
      '--brand': '#ff8800',
      '--brand-strong': mix('#ff8800', 0, 0.18),
      '--brand-soft': 'rgba(255, 136, 0, 0.12)',
      '--brand-ring': 'rgba(255, 136, 0, 0.32)',
    })
    expect(derivedProperties('light', { tint: '#2563eb' }, 'nope')['--brand']).toBe('#2563eb')
    // Nothing custom: the style sheet's tokens stay in charge.
    expect(derivedProperties('light', {}, undefined)).toMatchObject({ '--bg': null, '--brand': null, '--surface': null })
  })

  it('mixes per channel with rounding', () => {
    expect(mix('#808080', 255, 0.5)).toBe('#c0c0c0')
    expect(mix('#ff0000', 0, 0.18)).toBe('#d10000')
  })
})

describe('colour sliders', () => {
  const cases = (['light', 'dark'] as const).flatMap((mode) => (['bg', 'tint'] as const).map((role) => [mode, role] as const))
  const inside = (mode: 'light' | 'dark', role: 'bg' | 'tint', hex: string) => {
    const { s, l } = rgbToHsl(hexToRgb(hex))
    const r = COLOR_RANGES[mode][role]
    return s >= r.s[0] && s <= r.s[1] && l >= r.l[0] && l <= r.l[1]
  }

  it.each(cases)('%s %s: every corner of the sliders stores a colour inside the range', (mode, role) => {
    const [s0, s1] = channelRange(mode, role, 's')
    const [l0, l1] = channelRange(mode, role, 'l')
    for (let h = 0; h < 360; h += 15)
      for (const s of [s0, s1, Math.round((s0 + s1) / 2)])
        for (const l of [l0, l1]) {
          const hex = colorOf(mode, role, { h, s, l })
          expect(inside(mode, role, hex), `${h} ${s} ${l} -> ${hex}`).toBe(true)
        }
  })

  it.each(cases)('%s %s: a stored colour shows at its own position, and gives itself back', (mode, role) => {
    const hex = colorOf(mode, role, { h: 200, s: channelRange(mode, role, 's')[1] - 5, l: channelRange(mode, role, 'l')[0] + 3 })
    const at = channelsOf(mode, role, hex)
    expect(Math.abs(at.h - 200)).toBeLessThanOrEqual(2)
    expect(colorOf(mode, role, at)).toBe(hex)
  })

  it('places a colour outside the range at the nearest ends', () => {
    const at: Hsl = channelsOf('dark', 'bg', '#ffffff')
    expect([at.s, at.l]).toEqual([0, 22])
    expect(channelsOf('light', 'tint', '#ff0000')).toEqual({ h: 0, s: 100, l: 50 })
  })
})

describe('the section in view', () => {
  it.each([
    ['none scrolled yet', [16, 400, 900], 0],
    ['the second within 80 px', [-300, 80, 600], 1],
    ['just outside', [-300, 81, 600], 0],
    ['the last one of several that passed the top', [-900, -400, 20, 700], 2],
  ])('%s', (_n, tops, want) => {
    expect(sectionInView(tops)).toBe(want)
  })
})

describe('interface scale', () => {
  it.each([
    ['1.6 on a 1600 × 900 monitor is capped at 0.9 of it', 1.6, { width: 1600, height: 900 }, { width: 1440, height: 810 }],
    ['1.25 on a large monitor', 1.25, { width: 2560, height: 1440 }, { width: 1465, height: 782.5 }],
    ['no monitor known', 1, null, { width: 1172, height: 626 }],
  ])('%s', (_n, scale, monitor, want) => {
    expect(minWindowSize(scale, monitor)).toEqual(want)
  })

  it.each([
    ['1.3', 1],
    ['1.6', 1.6],
    ['abc', 1],
    [null, 1],
  ])('a stored %s reads as %s', (stored, want) => {
    if (stored === null) localStorage.removeItem('ostrel-ui-scale')
    else localStorage.setItem('ostrel-ui-scale', stored)
    expect(readScale()).toBe(want)
  })
})

describe('keys the webview must not act on', () => {
  const k = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, ...mods })
  it.each([
    [k('F5'), true],
    [k('F12'), true],
    [k('r', { ctrlKey: true }), true],
    [k('s', { metaKey: true }), true],
    [k('I', { ctrlKey: true, shiftKey: true }), true],
    [k('c', { ctrlKey: true, shiftKey: true }), true],
    [k('c', { ctrlKey: true }), false],
    [k('v', { metaKey: true }), false],
    [k('r'), false],
    [k('ArrowLeft', { ctrlKey: true }), false],
  ])('%o → %s', (e, want) => {
    expect(isReservedKey(e)).toBe(want)
  })
})
