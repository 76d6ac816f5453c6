// The window's colour mode and colours: one reactive state, applied to the root element.
import { reactive } from 'vue'
import { isThemePreset } from '../layout/types'
import { KEYS, storage } from '../lib/storage'
import { derivedProperties, readAppColors, writeAppColors, type AppColors, type ColorRole, type Mode } from './colors'

function initialMode(): Mode {
  const stored = storage.get(KEYS.mode)
  if (stored === 'light' || stored === 'dark') return stored
  // Without a choice of their own, a stored preset decides before the system does.
  const preset = storage.get(KEYS.theme)
  if (isThemePreset(preset)) return preset === 'light' ? 'light' : 'dark'
  try {
    if (window.matchMedia?.('(prefers-color-scheme: dark)').matches) return 'dark'
  } catch {
    /* no media queries: light */
  }
  return 'light'
}

export const theme = reactive({
  mode: initialMode(),
  colors: readAppColors() as AppColors,
  accent: undefined as string | undefined,
})

export function applyColors() {
  const root = document.documentElement
  root.dataset.mode = theme.mode
  const props = derivedProperties(theme.mode, theme.colors[theme.mode] ?? {}, theme.accent)
  for (const [k, v] of Object.entries(props)) {
    if (v === null) root.style.removeProperty(k)
    else root.style.setProperty(k, v)
  }
}

export function setMode(mode: Mode) {
  theme.mode = mode
  storage.set(KEYS.mode, mode)
  applyColors()
}

/** "light" selects the light mode; every other preset, or none (read as "cyber"), dark. */
export function applyThemePreset(preset: unknown) {
  setMode(preset === 'light' ? 'light' : 'dark')
}

/**
 * A new accent recolours the window at once: the controls' hover transitions would otherwise
 * animate it, and every frame of them repaints the window (on a change a phone makes, the
 * whole window, several times). The colours are computed with transitions off before they
 * are back on, so nothing starts.
 */
export function setAccent(color: string | undefined) {
  if (theme.accent === color) {
    // Every whole-document update comes here. Measured in the window with 100 tiles: leaving
    // the colours alone made the first key after a save repaint the grid panel (100 ms, not 25).
    applyColors()
    return
  }
  theme.accent = color
  const root = document.documentElement
  root.classList.add('recoloring')
  applyColors()
  void root.offsetWidth
  root.classList.remove('recoloring')
}

export function setModeColor(mode: Mode, role: ColorRole, color: string | undefined) {
  const next: AppColors = JSON.parse(JSON.stringify(theme.colors))
  if (color === undefined) delete next[mode]?.[role]
  else (next[mode] ??= {})[role] = color
  writeAppColors(next)
  theme.colors = readAppColors()
  applyColors()
}

/** Back to the mode's default background and tint. */
export function resetModeColors(mode: Mode) {
  const next: AppColors = { ...theme.colors }
  delete next[mode]
  writeAppColors(next)
  theme.colors = readAppColors()
  applyColors()
}
