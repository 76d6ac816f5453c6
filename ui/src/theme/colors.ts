// Colour modes, per-mode custom colours and the brand colour of the window.
import { isHexColor } from '../layout/types'
import { storage, KEYS } from '../lib/storage'

export type Mode = 'light' | 'dark'
export type ColorRole = 'bg' | 'tint'
export type ModeColors = Partial<Record<ColorRole, string>>
export type AppColors = Partial<Record<Mode, ModeColors>>

/** Saturation and lightness ranges (percent) that keep text readable in each mode. */
export const COLOR_RANGES: Record<Mode, Record<ColorRole, { s: [number, number]; l: [number, number] }>> = {
  light: { bg: { s: [0, 60], l: [88, 98] }, tint: { s: [45, 100], l: [35, 68] } },
  dark: { bg: { s: [0, 45], l: [4, 22] }, tint: { s: [45, 100], l: [58, 80] } },
}

export const DEFAULT_COLORS: Record<Mode, Record<ColorRole, string>> = {
  light: { bg: '#f4f4f9', tint: '#6d5ef7' },
  dark: { bg: '#121320', tint: '#8474ff' },
}

type RGB = [number, number, number]

export function hexToRgb(hex: string): RGB {
  const n = parseInt(hex.slice(1), 16)
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255]
}

export function rgbToHex([r, g, b]: RGB): string {
  return '#' + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')
}

export function rgbToHsl([r, g, b]: RGB): { h: number; s: number; l: number } {
  const rr = r / 255, gg = g / 255, bb = b / 255
  const max = Math.max(rr, gg, bb), min = Math.min(rr, gg, bb)
  const l = (max + min) / 2
  let h = 0, s = 0
  if (max !== min) {
    const d = max - min
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min)
    if (max === rr) h = (gg - bb) / d + (gg < bb ? 6 : 0)
    else if (max === gg) h = (bb - rr) / d + 2
    else h = (rr - gg) / d + 4
    h *= 60
  }
  return { h, s: s * 100, l: l * 100 }
}

export function hslToRgb(h: number, s: number, l: number): RGB {
  const ss = s / 100, ll = l / 100
  const k = (n: number) => (n + h / 30) % 12
  const a = ss * Math.min(ll, 1 - ll)
  const f = (n: number) => ll - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)))
  return [Math.round(f(0) * 255), Math.round(f(8) * 255), Math.round(f(4) * 255)]
}

export function hslToHex(h: number, s: number, l: number): string {
  return rgbToHex(hslToRgb(h, s, l))
}

/**
 * Keeps a custom colour inside its mode's readable range: a colour already inside is
 * returned lower-cased; one outside gets the nearest allowed saturation and lightness
 * with its hue kept. Not a colour at all: undefined.
 */
export function clampModeColor(mode: Mode, role: ColorRole, hex: unknown): string | undefined {
  if (!isHexColor(hex)) return undefined
  const { s: [s0, s1], l: [l0, l1] } = COLOR_RANGES[mode][role]
  const { h, s, l } = rgbToHsl(hexToRgb(hex))
  if (s >= s0 && s <= s1 && l >= l0 && l <= l1) return hex.toLowerCase()
  let cs = Math.min(Math.max(s, s0), s1)
  let cl = Math.min(Math.max(l, l0), l1)
  // Rounding to whole channels may step just outside the range; nudge inwards until the
  // stored colour itself reads back inside.
  let out = hslToHex(h, cs, cl)
  for (let i = 0; i < 40; i++) {
    const back = rgbToHsl(hexToRgb(out))
    const sOut = back.s > s1 ? -0.25 : back.s < s0 ? 0.25 : 0
    const lOut = back.l > l1 ? -0.25 : back.l < l0 ? 0.25 : 0
    if (!sOut && !lOut) break
    cs += sOut
    cl += lOut
    out = hslToHex(h, cs, cl)
  }
  return out
}

/** Per channel: towards black by f (target 0) or white (target 255), rounded. */
export function mix(hex: string, target: 0 | 255, f: number): string {
  return rgbToHex(hexToRgb(hex).map((c) => Math.round(c + (target - c) * f)) as RGB)
}

export function withAlpha(hex: string, a: number): string {
  const [r, g, b] = hexToRgb(hex)
  return `rgba(${r}, ${g}, ${b}, ${a})`
}

export function readAppColors(): AppColors {
  try {
    const v = JSON.parse(storage.get(KEYS.appColors) ?? '{}')
    const out: AppColors = {}
    for (const mode of ['light', 'dark'] as Mode[])
      for (const role of ['bg', 'tint'] as ColorRole[]) {
        const c = clampModeColor(mode, role, v?.[mode]?.[role])
        if (c) (out[mode] ??= {})[role] = c
      }
    return out
  } catch {
    return {}
  }
}

export function writeAppColors(colors: AppColors) {
  const clean: AppColors = {}
  for (const mode of ['light', 'dark'] as Mode[])
    for (const role of ['bg', 'tint'] as ColorRole[]) {
      const c = clampModeColor(mode, role, colors[mode]?.[role])
      if (c) (clean[mode] ??= {})[role] = c
    }
  storage.set(KEYS.appColors, JSON.stringify(clean))
}

/** The style properties a custom background and the brand colour give, per mode. */
export function derivedProperties(mode: Mode, colors: ModeColors, accent: string | undefined): Record<string, string | null> {
  const props: Record<string, string | null> = {
    '--bg': null, '--bg-subtle': null, '--surface': null, '--surface-2': null, '--surface-hover': null,
    '--brand': null, '--brand-strong': null,
  }
  const bg = colors.bg
  if (bg) {
    props['--bg'] = bg
    if (mode === 'dark') {
      props['--bg-subtle'] = mix(bg, 0, 0.33)
      props['--surface'] = mix(bg, 255, 0.04)
      props['--surface-2'] = mix(bg, 255, 0.075)
      props['--surface-hover'] = mix(bg, 255, 0.09)
    } else {
      props['--bg-subtle'] = mix(bg, 0, 0.035)
      props['--surface'] = mix(bg, 255, 0.8)
      props['--surface-2'] = mix(bg, 255, 0.55)
      props['--surface-hover'] = mix(bg, 0, 0.012)
    }
  }
  const custom = isHexColor(accent) ? accent : colors.tint
  const brand = custom ?? DEFAULT_COLORS[mode].tint
  if (custom) {
    props['--brand'] = custom
    props['--brand-strong'] = mix(custom, 0, 0.18)
  }
  props['--brand-soft'] = withAlpha(brand, 0.12)
  props['--brand-ring'] = withAlpha(brand, 0.32)
  return props
}
