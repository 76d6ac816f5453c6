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
    ['Insert', 'Insert', 'Insert'],
    ['F13', 'F13', 'F13'],
    ['ContextMenu', 'ContextMenu', 'ContextMenu'],
    // WebKitGTK's name for the play key, which other engines call MediaPlayPause.
    ['MediaPlay', 'MediaPlayPause', 'MediaPlayPause'],
    ['1', 'Numpad1', '1'],
    ['*', 'NumpadMultiply', '*'],
    // Upper-cased only where the upper case is one character that reads back as the key.
    ['ß', 'IntlRo', 'ß'],
    ['ı', 'IntlRo', 'ı'],
    ['😀', 'IntlRo', '😀'],
  ])('%j (%s) is recorded as %j', (key, code, name) => {
    expect(keyName({ key, code })).toBe(name)
  })

  it.each([
    ['+', 'NumpadAdd'], // "+" joins the keys of a shortcut
    ['İ', 'IntlRo'], // lower-cases to two characters
    ['\u00a0', 'IntlRo'],
    ['Unidentified', 'LaunchMail'],
    ['Dead', 'Unidentified'],
    ['AltGraph', 'AltRight'],
    ['LaunchApp2', 'LaunchApp2'],
    ['PowerOff', 'Unidentified'],
    ['constructor', ''],
  ])('%j (%s) is a key a button cannot send', (key, code) => {
    expect(keyName({ key, code })).toBeNull()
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
    expect(r.keyUp(ev('k', 'KeyK'))).toBe('Alt+Ctrl+Super+K')
  })

  it('the Super key, which WebKitGTK reports as "Super" without a modifier flag, is the meta modifier', () => {
    const r = new ShortcutRecording(false)
    r.keyDown(ev('Super', 'OSLeft'))
    expect(r.parts).toEqual(['Super'])
    r.keyDown(ev('l', 'KeyL'))
    expect(r.keyUp(ev('l', 'KeyL'))).toBe('Super+L')
  })

  it('a key a button cannot send is named and not recorded; the next key is', () => {
    const r = new ShortcutRecording(false)
    r.keyDown(ev('Control', 'ControlLeft', { ctrlKey: true }))
    r.keyDown(ev('Unidentified', 'LaunchMail', { ctrlKey: true }))
    expect(r.refused).toBe('LaunchMail')
    expect(r.keyUp(ev('Unidentified', 'LaunchMail', { ctrlKey: true }))).toBeNull()
    r.keyDown(ev('Insert', 'Insert', { ctrlKey: true }))
    expect(r.refused).toBeNull()
    expect(r.keyUp(ev('Insert', 'Insert', { ctrlKey: true }))).toBe('Ctrl+Insert')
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
  const none = { meta: false, ctrl: false, shift: false, alt: false }
  it.each([
    [{ ...none, ctrl: true, shift: true }, 'm', false, { value: 'Ctrl+Shift+M' }],
    [{ ...none, meta: true, alt: true }, 'F5', true, { value: 'Cmd+Alt+F5' }],
    [{ ...none, meta: true }, ' l ', false, { value: 'Super+L' }],
    // Names are written as the recorder writes them, whatever their case.
    [{ ...none, ctrl: true }, 'escape', false, { value: 'Ctrl+Esc' }],
    [none, 'f13', false, { value: 'F13' }],
    [none, 'mediaplay', false, { value: 'MediaPlayPause' }],
    [{ ...none, ctrl: true }, 'Foo', false, { refused: 'Foo' }],
    [{ ...none, ctrl: true }, '+', false, { refused: '+' }],
    // Modifiers alone are no shortcut the core can press.
    [{ ...none, meta: true }, '', false, null],
    [none, '  ', false, null],
  ])('%j with %j gives %j', (mods, key, mac, want) => {
    expect(manualShortcut(mods, key, mac)).toEqual(want)
  })
})
