// The settings' hue, saturation and lightness sliders for a mode's custom colours: their
// ranges, the colour they make and the gradient drawn under each.
import { clampModeColor, COLOR_RANGES, hexToRgb, hslToHex, rgbToHsl, type ColorRole, type Mode } from './colors'

export type Channel = 'h' | 's' | 'l'
export type Hsl = Record<Channel, number>
export const CHANNELS: readonly Channel[] = ['h', 's', 'l']

/** Whole-number limits of each slider: any hue, and the mode's readable saturation and lightness. */
export function channelRange(mode: Mode, role: ColorRole, channel: Channel): [number, number] {
  if (channel === 'h') return [0, 359]
  return COLOR_RANGES[mode][role][channel]
}

/** The slider positions that show a stored colour, rounded and kept inside the ranges. */
export function channelsOf(mode: Mode, role: ColorRole, hex: string): Hsl {
  const hsl = rgbToHsl(hexToRgb(hex))
  const out = {} as Hsl
  for (const c of CHANNELS) {
    const [lo, hi] = channelRange(mode, role, c)
    out[c] = Math.min(Math.max(Math.round(hsl[c]) % (c === 'h' ? 360 : 101), lo), hi)
  }
  return out
}

/** The colour the three sliders make, as it is stored: within the mode's readable range. */
export function colorOf(mode: Mode, role: ColorRole, { h, s, l }: Hsl): string {
  return clampModeColor(mode, role, hslToHex(h, s, l))!
}

/** A left-to-right gradient over one channel's range with the other two held. */
export function channelGradient(mode: Mode, role: ColorRole, hsl: Hsl, channel: Channel): string {
  const [lo, hi] = channelRange(mode, role, channel)
  const stops = Array.from({ length: 7 }, (_, i) => {
    const v = lo + ((hi - lo) * i) / 6
    const at = { ...hsl, [channel]: v }
    return hslToHex(at.h, at.s, at.l)
  })
  return `linear-gradient(to right, ${stops.join(', ')})`
}
