// The shortcut recorder's rules: which names keys get, how the modifiers held when the
// first other key goes down are frozen, and when a recording is complete. The component
// feeds it key events. Every name written comes from recordedKeys.json, which the core's
// tests run through its shortcut parser; a key the core cannot press is not recorded.
import table from './recordedKeys.json'

export type KeyEventLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>

type Modifier = 'ctrl' | 'shift' | 'alt' | 'meta'
// WebKitGTK names the Super key "Super" and flags no modifier for it; other engines say
// "Meta" (or "OS").
const MODIFIER_KEYS = new Map<string, Modifier>([
  ['Control', 'ctrl'], ['Shift', 'shift'], ['Alt', 'alt'], ['Meta', 'meta'], ['Super', 'meta'], ['OS', 'meta'],
])
const ORDER: Modifier[] = ['ctrl', 'shift', 'alt', 'meta']
const NAMED = new Map<string, string>(Object.entries(table.keys))
const BY_CODE = new Map<string, string>(Object.entries(table.codes))

/** The longest name the manual row may have to hold. */
export const LONGEST_KEY_NAME = Math.max(...[...NAMED.values()].map((n) => n.length))

export function modifierName(m: Modifier, mac: boolean): string {
  return (mac ? table.modifiers.mac : table.modifiers.linux)[ORDER.indexOf(m)]
}

const oneCharacter = (s: string) => [...s].length === 1

// The core reads a piece lower-cased and trimmed, and splits at "+": a character is written
// upper-cased where that reads back as the same key, and refused where it cannot be a piece.
function characterName(c: string): string | null {
  if (c === '+' || /^\s$/u.test(c) || !oneCharacter(c.toLowerCase())) return null
  const upper = c.toUpperCase()
  return oneCharacter(upper) && upper.toLowerCase() === c.toLowerCase() ? upper : c
}

/** The name a non-modifier key is recorded under; null for a key the core cannot press. */
export function keyName(e: Pick<KeyboardEvent, 'key' | 'code'>): string | null {
  const named = NAMED.get(e.key)
  if (named) return named
  if (/^[a-z0-9]$/i.test(e.key)) return e.key.toUpperCase()
  const byCode = /^(?:Digit([0-9])|Key([A-Z]))$/.exec(e.code ?? '')
  if (byCode) return byCode[1] ?? byCode[2]
  const punctuation = BY_CODE.get(e.code)
  if (punctuation) return punctuation
  return oneCharacter(e.key) ? characterName(e.key) : null
}

// How a refused key is named to the person: the browser's name, else its position's.
function refusedName(e: Pick<KeyboardEvent, 'key' | 'code'>): string {
  if (e.key && e.key !== 'Unidentified') return e.key
  return e.code && e.code !== 'Unidentified' ? e.code : '?'
}

export class ShortcutRecording {
  private held: Modifier[] = []
  private frozen: Modifier[] = []
  private captured: string[] = []
  /** The last key pressed that cannot be recorded, until another key is. */
  refused: string | null = null

  constructor(private readonly mac: boolean) {}

  /** What the recording line shows: modifiers and keys so far. */
  get parts(): string[] {
    const mods = this.captured.length ? this.frozen : this.held
    return [...mods.map((m) => modifierName(m, this.mac)), ...this.captured]
  }

  private capture(e: KeyEventLike, name: string) {
    if (this.captured.length === 0) {
      const flagged = ORDER.filter((m) => e[`${m}Key` as const] && !this.held.includes(m))
      this.frozen = [...this.held, ...flagged]
    }
    this.refused = null
    this.captured.push(name)
  }

  keyDown(e: KeyEventLike) {
    const mod = MODIFIER_KEYS.get(e.key)
    if (mod) {
      if (!this.held.includes(mod)) this.held.push(mod)
      return
    }
    if (e.key === 'PrintScreen') return
    const name = keyName(e)
    if (name === null) this.refused = refusedName(e)
    else this.capture(e, name)
  }

  /** The finished shortcut once a key went up after one was captured, else null. */
  keyUp(e: KeyEventLike): string | null {
    const mod = MODIFIER_KEYS.get(e.key)
    if (mod) this.held = this.held.filter((m) => m !== mod)
    else if (e.key === 'PrintScreen') this.capture(e, 'PrintScreen')
    if (this.captured.length === 0) return null
    return [...this.frozen.map((m) => modifierName(m, this.mac)), ...this.captured].join('+')
  }

  blur() {
    this.held = []
    this.frozen = []
    this.captured = []
    this.refused = null
  }
}

/** A key typed by name into the manual row, as the recorder writes it ("f5" gives "F5",
 * "escape" "Esc"); null when the core cannot press it. */
export function manualKeyName(text: string): string | null {
  const key = text.trim()
  if (oneCharacter(key)) return characterName(key)
  const lower = key.toLowerCase()
  for (const [browser, written] of NAMED) {
    if (browser.toLowerCase() === lower || written.toLowerCase() === lower) return written
  }
  return null
}

// The manual row's toggles, in the order they are shown and written.
export const MANUAL_ORDER: Modifier[] = ['meta', 'ctrl', 'shift', 'alt']

export type ManualResult = { value: string } | { refused: string }

/** The manual row's result: the toggled modifiers, then the final key. A shortcut needs a
 * key the core can press: null without one. */
export function manualShortcut(mods: { meta: boolean; ctrl: boolean; shift: boolean; alt: boolean }, finalKey: string, mac: boolean): ManualResult | null {
  const typed = finalKey.trim()
  if (!typed) return null
  const key = manualKeyName(typed)
  if (key === null) return { refused: typed }
  const parts = MANUAL_ORDER.filter((m) => mods[m]).map((m) => modifierName(m, mac))
  return { value: [...parts, key].join('+') }
}
