// Interface scale: the webview's zoom, and a minimum window size that grows with it but
// never beyond what the monitor can show.
import { bridge } from '../bridge'
import { KEYS, storage } from '../lib/storage'

export const UI_SCALES = [1, 1.1, 1.25, 1.4, 1.6] as const
export const BASE_MIN_SIZE = { width: 1172, height: 626 }

export function readScale(): number {
  const v = Number(storage.get(KEYS.uiScale))
  return (UI_SCALES as readonly number[]).includes(v) ? v : 1
}

/** Minimum inner size for a scale, each side capped at 0.9 of the monitor's logical size. */
export function minWindowSize(scale: number, monitor: { width: number; height: number } | null) {
  let width = BASE_MIN_SIZE.width * scale
  let height = BASE_MIN_SIZE.height * scale
  if (monitor) {
    width = Math.min(width, monitor.width * 0.9)
    height = Math.min(height, monitor.height * 0.9)
  }
  return { width, height }
}

export async function applyScale(scale: number) {
  const b = bridge()
  if (!b) return
  try {
    await b.webview.setZoom(scale)
  } catch (e) {
    console.error('Failed to apply UI scale:', e)
  }
  try {
    const monitor = await b.window.currentMonitor()
    const min = minWindowSize(scale, monitor)
    await b.window.setMinSize(min.width, min.height)
    const inner = await b.window.innerSize()
    if (inner.width < min.width || inner.height < min.height)
      await b.window.setSize(Math.max(inner.width, min.width), Math.max(inner.height, min.height))
  } catch (e) {
    console.error('Failed to apply minimum window size:', e)
  }
}

export async function setScale(scale: number) {
  const s = (UI_SCALES as readonly number[]).includes(scale) ? scale : 1
  storage.set(KEYS.uiScale, String(s))
  await applyScale(s)
}
