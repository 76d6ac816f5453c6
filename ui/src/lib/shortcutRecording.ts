// The shortcut recorder's rules: which names keys get, how the modifiers held when the
// first other key goes down are frozen, and when a recording is complete. The component
// feeds it key events; the names are those the core's shortcut parser reads.
export type KeyEventLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>

type Modifier = 'ctrl' | 'shift' | 'alt' | 'meta'
const MODIFIER_KEYS: Record<string, Modifier> = { Control: 'ctrl', Shift: 'shift', Alt: 'alt', Meta: 'meta' }
const ORDER: Modifier[] = ['ctrl', 'shift', 'alt', 'meta']

const PUNCTUATION: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`',
}

export function modifierName(m: Modifier, mac: boolean): string {
  return { ctrl: 'Ctrl', shift: 'Shift', alt: 'Alt', meta: mac ? 'Cmd' : 'Win' }[m]
}

/** The name a non-modifier key is recorded under. */
export function keyName(e: Pick<KeyboardEvent, 'key' | 'code'>): string {
  if (e.key === ' ' || e.code === 'Space') return 'Space'
  if (e.key === 'Escape') return 'Esc'
  if (/^[a-z0-9]$/i.test(e.key)) return e.key.toUpperCase()
  const byCode = /^(?:Digit([0-9])|Key([A-Z]))$/.exec(e.code ?? '')
  if (byCode) return byCode[1] ?? byCode[2]
  if (e.code in PUNCTUATION) return PUNCTUATION[e.code]
  if (e.key.length === 1) return e.key.toUpperCase()
  return e.key
}

export class ShortcutRecording {
  private held: Modifier[] = []
  private frozen: Modifier[] = []
  private captured: string[] = []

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
    this.captured.push(name)
  }

  keyDown(e: KeyEventLike) {
    const mod = MODIFIER_KEYS[e.key]
    if (mod) {
      if (!this.held.includes(mod)) this.held.push(mod)
      return
    }
    if (e.key === 'PrintScreen') return
    this.capture(e, keyName(e))
  }

  /** The finished shortcut once a key went up after one was captured, else null. */
  keyUp(e: KeyEventLike): string | null {
    const mod = MODIFIER_KEYS[e.key]
    if (mod) this.held = this.held.filter((m) => m !== mod)
    else if (e.key === 'PrintScreen') this.capture(e, 'PrintScreen')
    if (this.captured.length === 0) return null
    return [...this.frozen.map((m) => modifierName(m, this.mac)), ...this.captured].join('+')
  }

  blur() {
    this.held = []
    this.frozen = []
    this.captured = []
  }
}

/** The manual row's result: toggled modifiers then the final key; null when all are empty. */
export function manualShortcut(mods: { meta: boolean; ctrl: boolean; shift: boolean; alt: boolean }, finalKey: string, mac: boolean): string | null {
  const parts: string[] = []
  if (mods.meta) parts.push(modifierName('meta', mac))
  if (mods.ctrl) parts.push('Ctrl')
  if (mods.shift) parts.push('Shift')
  if (mods.alt) parts.push('Alt')
  const key = finalKey.trim().slice(0, 10)
  if (key) parts.push(key.length === 1 ? key.toUpperCase() : key)
  return parts.length ? parts.join('+') : null
}
