import { describe, expect, it } from 'vitest'
import { keyName, manualShortcut, ShortcutRecording, type KeyEventLike } from '../../src/lib/shortcutRecording'

const ev = (key: string, code = '', mods: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key, code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods,
})

describe('key names', () => {
  it.each([
    [' ', 'Space', 'Space'],
    ['Escape', 'Escape', 'Esc'],
    ['a', 'KeyA', 'A'],
    ['7', 'Digit7', '7'],
    ['$', 'Digit4', '4'],
    ['å', 'KeyA', 'A'],
    ['_', 'Minus', '-'],
    ['{', 'BracketLeft', '['],
    ['~', 'Backquote', '`'],
    ['é', 'IntlRo', 'É'],
    ['F5', 'F5', 'F5'],
    ['ArrowUp', 'ArrowUp', 'ArrowUp'],
  ])('%j (%s) is recorded as %j', (key, code, name) => {
    expect(keyName({ key, code })).toBe(name)
  })
})

describe('recording', () => {
  it('Command, Shift and 4 on macOS give Cmd+Shift+4', () => {
    const r = new ShortcutRecording(true)
    r.keyDown(ev('Meta', 'MetaLeft', { metaKey: true }))
    r.keyDown(ev('Shift', 'ShiftLeft', { metaKey: true, shiftKey: true }))
    r.keyDown(ev('$', 'Digit4', { metaKey: true, shiftKey: true }))
    expect(r.parts).toEqual(['Cmd', 'Shift', '4'])
    expect(r.keyUp(ev('$', 'Digit4', { metaKey: true, shiftKey: true }))).toBe('Cmd+Shift+4')
  })

  it('pressing and releasing Control alone records nothing', () => {
    const r = new ShortcutRecording(false)
    r.keyDown(ev('Control', 'ControlLeft', { ctrlKey: true }))
    expect(r.keyUp(ev('Control', 'ControlLeft'))).toBeNull()
  })

  it('keeps the order the modifiers were pressed in, then adds ones only flagged on the event', () => {
    const r = new ShortcutRecording(false)
    r.keyDown(ev('Alt', 'AltLeft', { altKey: true }))
    r.keyDown(ev('k', 'KeyK', { altKey: true, ctrlKey: true, metaKey: true }))
    expect(r.keyUp(ev('k', 'KeyK'))).toBe('Alt+Ctrl+Win+K')
  })

  it('PrintScreen counts on key up, where browsers report it', () => {
    const r = new ShortcutRecording(false)
    r.keyDown(ev('Alt', 'AltLeft', { altKey: true }))
    expect(r.keyUp(ev('PrintScreen', 'PrintScreen', { altKey: true }))).toBe('Alt+PrintScreen')
  })

  it('a blur forgets what was held', () => {
    const r = new ShortcutRecording(false)
    r.keyDown(ev('Control', 'ControlLeft', { ctrlKey: true }))
    r.blur()
    r.keyDown(ev('x', 'KeyX'))
    expect(r.keyUp(ev('x', 'KeyX'))).toBe('X')
  })
})

describe('manual row', () => {
  it.each([
    [{ meta: false, ctrl: true, shift: true, alt: false }, 'm', false, 'Ctrl+Shift+M'],
    [{ meta: true, ctrl: false, shift: false, alt: true }, 'F5', true, 'Cmd+Alt+F5'],
    [{ meta: true, ctrl: false, shift: false, alt: false }, '', false, 'Win'],
    [{ meta: false, ctrl: false, shift: false, alt: false }, '  ', false, null],
  ])('%j with %j gives %j', (mods, key, mac, want) => {
    expect(manualShortcut(mods, key, mac)).toBe(want)
  })
})
