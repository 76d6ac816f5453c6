// What the document decides about the window's colours: the active board's theme picks
// the colour mode, its accent colour tints the controls.
import { isHexColor, type LayoutDoc } from '../layout/types'
import { applyThemePreset, setAccent } from './mode'

export function applyDocAccent(doc: LayoutDoc) {
  setAccent(isHexColor(doc.accentColor) ? doc.accentColor : undefined)
}

/** Applies the theme preset too: on a board switch or a layout replaced as a whole. */
export function applyDocTheme(doc: LayoutDoc) {
  applyThemePreset(doc.theme ?? 'cyber')
  applyDocAccent(doc)
}
