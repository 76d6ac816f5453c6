// Shapes of the layout document as the page writes it. Buttons, pages and boards carry
// many keys that belong to the editors or to the phones, so every record stays open.

export interface Rect {
  x: number
  y: number
  w: number
  h: number
}

export type Button = Record<string, any> & {
  id: string
  label?: string
  x?: number
  y?: number
  w?: number
  h?: number
  buttonKind?: string
}

export type Page = Record<string, any> & {
  id: string
  name?: string
  buttons: Button[]
}

export type Board = Record<string, any> & {
  id: string
  name: string
  icon?: string
  rows: number
  cols: number
  gridUnit: 3
  pages: Page[]
  theme?: string
  accentColor?: string
}

export type LayoutDoc = Record<string, any> & {
  boards: Board[]
  activeBoardId: string
  rows: number
  cols: number
  pages: Page[]
  buttons: Button[]
  theme?: string
  accentColor?: string
  iconData?: Record<string, { body: string; width: number; height: number }>
}

/** Largest grid reachable by editing, in small cells (13 x 5 large cells). */
export const MAX_COLS = 39
export const MAX_ROWS = 15
/** A large cell is three small cells; a standard button is one large cell. */
export const UNIT = 3

export const THEME_PRESETS = ['cyber', 'midnight', 'ember', 'light', 'dark'] as const
export type ThemePreset = (typeof THEME_PRESETS)[number]

export function isThemePreset(v: unknown): v is ThemePreset {
  return typeof v === 'string' && (THEME_PRESETS as readonly string[]).includes(v)
}

export function isHexColor(v: unknown): v is string {
  return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v)
}

export function roundUp3(n: number): number {
  return Math.ceil(n / UNIT) * UNIT
}

/** Smallest size a button of this kind may take (width, height in small cells). */
export function minSizeOf(kind: string | undefined): { w: number; h: number } {
  return kind === 'slider' || kind === 'counter' ? { w: 3, h: 1 } : { w: 1, h: 1 }
}

export function rectOf(b: Button): Rect {
  return { x: b.x ?? 0, y: b.y ?? 0, w: b.w ?? 1, h: b.h ?? 1 }
}

export function sameRect(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h
}

/** The same items in the same order, each in the same rectangle. */
export function samePlaces<T extends { id: string }>(a: readonly T[], b: readonly T[], rect: (item: T) => Rect): boolean {
  return a.length === b.length && a.every((x, i) => x.id === b[i].id && sameRect(rect(x), rect(b[i])))
}
