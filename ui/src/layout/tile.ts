// How a tile shows a button, the same way the phones draw it.

export const DEFAULT_FILL = '#64748b'

function rgb(hex: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim())
  if (!m) return null
  const n = parseInt(m[1], 16)
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255]
}

/** Dark content on light fills, white on the rest. */
export function contentColor(fill: string | undefined): string {
  const c = rgb(fill ?? DEFAULT_FILL) ?? rgb(DEFAULT_FILL)!
  const [r, g, b] = c.map((v) => v / 255)
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.62 ? '#1c1300' : '#ffffff'
}

export function fillWithOpacity(fill: string | undefined, opacity: number | undefined): string {
  const c = rgb(fill ?? DEFAULT_FILL)
  if (!c) return fill ?? DEFAULT_FILL
  const a = typeof opacity === 'number' ? opacity : 1
  return `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${a})`
}

export function shadowOf(fill: string | undefined): string {
  const c = rgb(fill ?? DEFAULT_FILL) ?? rgb(DEFAULT_FILL)!
  return `0 10px 22px -12px rgba(${c[0]}, ${c[1]}, ${c[2]}, 0.75)`
}

const two = (n: number) => String(n).padStart(2, '0')

/** "1:02:03" from an hour up, else "02:03". */
export function formatTimer(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds))
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const sec = s % 60
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`
}

export function formatClock(d: Date, opts: { hour12?: boolean; showSeconds?: boolean }): string {
  let h = d.getHours()
  let suffix = ''
  if (opts.hour12) {
    suffix = h < 12 ? ' AM' : ' PM'
    h = h % 12 || 12
  }
  const parts = [two(h), two(d.getMinutes())]
  if (opts.showSeconds) parts.push(two(d.getSeconds()))
  return parts.join(':') + suffix
}

export function formatClockDate(d: Date, locale: string): string {
  return d.toLocaleDateString(locale === 'vi' ? 'vi-VN' : 'en-GB', { weekday: 'short', day: 'numeric', month: 'short' })
}
