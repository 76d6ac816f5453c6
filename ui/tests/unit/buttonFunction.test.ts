import { describe, expect, it } from 'vitest'
import {
  addStep, applyKind, chooseFunction, chooseTextMode, customInterval, monitorInterval, offeredKinds, pickMedia, removeStep,
  runsAction, setNestedAction, setSteps, showsHoldAction, showsSteps, soundLabel, timerWithMinutes, timerWithSeconds,
} from '../../src/layout/buttonFunction'
import { checkLink } from '../../src/layout/linkCheck'
import { MAX_MACRO_STEPS, pressFits, pressValueCount } from '../../src/layout/pressSize'
import type { Button } from '../../src/layout/types'

const clipLabel = (id: string) => `clip:${id}`
const shortcutButton = (extra: Partial<Button> = {}): Button => ({
  id: 'b', label: 'Button 1', buttonKind: 'action', actionType: 'shortcut', shortcutValue: 'Ctrl+C', x: 0, y: 0, w: 3, h: 3, ...extra,
})

describe('kinds and their settings', () => {
  it.each([
    ['monitor', 'monitorConfig', { metricType: 'cpu_percent', intervalMs: 5000 }],
    ['slider', 'sliderConfig', { min: 0, max: 100, step: 1 }],
    ['toggle', 'toggleConfig', { onColor: '#16a34a' }],
    ['counter', 'counterConfig', { start: 0, step: 1 }],
    ['timer', 'timerConfig', { mode: 'stopwatch', seconds: 300 }],
    ['clock', 'clockConfig', { showSeconds: false }],
    ['custom', 'customConfig', { display: 'text', intervalMs: 2000, min: 0, max: 100, step: 1 }],
    ['relay', 'relayConfig', { data: 'audio', direction: 'toPhone' }],
  ])('%s gets its first settings and loses every other kind\'s', (kind, key, settings) => {
    const b = shortcutButton({ counterConfig: { start: 5, step: 2 }, sliderConfig: { min: 1, max: 9, step: 1 } })
    applyKind(b, kind)
    expect(b.buttonKind).toBe(kind)
    if (kind === 'counter') expect(b.counterConfig).toEqual({ start: 5, step: 2 })
    else if (kind === 'slider') expect(b.sliderConfig).toEqual({ min: 1, max: 9, step: 1 })
    else expect(b[key]).toEqual(settings)
    const configs = Object.keys(b).filter((k) => k.endsWith('Config'))
    expect(configs).toEqual([key])
  })

  it('a relay button takes the name "Remote speaker" only over a made-up label', () => {
    const plain = shortcutButton({ label: 'Button 12' })
    applyKind(plain, 'relay')
    expect(plain.label).toBe('Remote speaker')
    const named = shortcutButton({ label: 'Kitchen' })
    applyKind(named, 'relay')
    expect(named.label).toBe('Kitchen')
  })

  it('a toggle then an action type keeps the long press; a clock removes it', () => {
    const b = shortcutButton({ holdAction: { actionType: 'shortcut', shortcutValue: 'Ctrl+X' } })
    let type = chooseFunction(b, 'shortcut', 'shortcut', clipLabel)
    applyKind(b, 'toggle')
    type = chooseFunction(b, 'app', type, clipLabel)
    expect(b).toMatchObject({ buttonKind: 'action', actionType: 'app' })
    expect(b.toggleConfig).toBeUndefined()
    expect(b.holdAction).toBeDefined()
    chooseFunction(b, 'clock', type, clipLabel)
    expect(b.buttonKind).toBe('clock')
    expect(b.holdAction).toBeUndefined()
  })

  it.each([
    ['a typed text becomes a heading', { actionType: 'text', textValue: 'hi' }, 'text', 'label', { buttonKind: 'label', actionType: 'text' }],
    ['a heading becomes typed text', { buttonKind: 'label' }, 'text', 'text', { buttonKind: 'action', actionType: 'text' }],
    ['a counter becomes typed text and loses its settings', { buttonKind: 'counter', counterConfig: { start: 1, step: 1 } }, 'shortcut', 'text', { buttonKind: 'action', actionType: 'text', counterConfig: undefined }],
    ['a toggle becomes typed text, which has no toggle', { buttonKind: 'toggle', toggleConfig: {} }, 'shortcut', 'text', { buttonKind: 'action', actionType: 'text', toggleConfig: undefined }],
  ])('the text switch: %s', (_n, extra, editorType, mode, want) => {
    const b = shortcutButton(extra)
    const type = chooseTextMode(b, mode as 'label' | 'text', editorType)
    expect(type).toBe(mode === 'text' ? 'text' : editorType)
    for (const [k, v] of Object.entries(want)) expect(b[k], k).toEqual(v)
  })

  it.each([
    ['shortcut', undefined, ['action', 'toggle']],
    ['media', 'set_volume', ['slider']],
    ['media', 'mute', ['action', 'toggle']],
    ['media', 'next', ['action']],
    ['command', undefined, ['action', 'toggle', 'slider']],
    ['link', undefined, ['action', 'slider']],
    ['sound', undefined, ['action']],
  ])('%s (%s) offers %j', (type, media, kinds) => {
    expect(offeredKinds(shortcutButton({ mediaAction: media, buttonKind: kinds[0] }), type)).toEqual(kinds)
  })

  it('a kind the action type lacks is still offered, after the allowed ones', () => {
    expect(offeredKinds(shortcutButton({ buttonKind: 'toggle' }), 'app')).toEqual(['action', 'toggle'])
  })
})

describe('choosing a function', () => {
  it('the highlighted choice changes nothing; "label" stands for the text action too', () => {
    const b = shortcutButton({ actionType: 'text', textValue: 'hi' })
    const before = JSON.stringify(b)
    expect(chooseFunction(b, 'label', 'text', clipLabel)).toBe('text')
    expect(JSON.stringify(b)).toBe(before)
  })

  it('a value kind back to an action type becomes an action button', () => {
    const b = shortcutButton({ buttonKind: 'counter', counterConfig: { start: 0, step: 1 } })
    expect(chooseFunction(b, 'link', 'shortcut', clipLabel)).toBe('link')
    expect(b).toMatchObject({ buttonKind: 'action', actionType: 'link' })
    expect(b.counterConfig).toBeUndefined()
  })

  it('clipboard picks its first choice unless one is set already', () => {
    const b = shortcutButton({ mediaAction: 'next' })
    chooseFunction(b, 'clip', 'media', clipLabel)
    expect(b).toMatchObject({ actionType: 'clip', mediaAction: 'pool', label: 'clip:pool', icon: 'lucide:clipboard-list' })
    const kept = shortcutButton({ actionType: 'shortcut', mediaAction: 'grab', label: 'Mine' })
    chooseFunction(kept, 'clip', 'shortcut', clipLabel)
    expect(kept).toMatchObject({ mediaAction: 'grab', label: 'Mine' })
  })

  it('a monitor keeps its action type through edits', () => {
    const b = shortcutButton({ actionType: 'command' })
    chooseFunction(b, 'monitor', 'command', clipLabel)
    expect(b).toMatchObject({ buttonKind: 'monitor', actionType: 'command' })
  })
})

describe('media picker', () => {
  it('set_volume makes a slider with "{value}"; mute afterwards clears it and goes back to a button', () => {
    const b = shortcutButton({ actionType: 'media' })
    pickMedia(b, 'set_volume', 'Volume slider', 'ostrel:volume-slider')
    expect(b).toMatchObject({ buttonKind: 'slider', commandValue: '{value}', sliderConfig: { min: 0, max: 100, step: 1 }, label: 'Volume slider' })
    pickMedia(b, 'mute', 'Mute', 'lucide:volume-x')
    expect(b.commandValue).toBeUndefined()
    expect(b.buttonKind).toBe('action')
    expect(offeredKinds(b, 'media')).toEqual(['action', 'toggle'])
  })

  it('leaves a command of its own alone', () => {
    const b = shortcutButton({ actionType: 'media', commandValue: 'echo hi' })
    pickMedia(b, 'next', 'Next', 'lucide:skip-forward')
    expect(b.commandValue).toBe('echo hi')
  })
})

describe('which parts of the Function tab a button has', () => {
  it.each([
    [{ buttonKind: 'action' }, true],
    [{ buttonKind: 'monitor' }, false],
    [{ buttonKind: 'label' }, false],
    [{ buttonKind: 'counter', counterConfig: { runAction: false } }, false],
    [{ buttonKind: 'counter', counterConfig: { runAction: true } }, true],
    [{ buttonKind: 'timer', timerConfig: { mode: 'stopwatch', runAction: true } }, false],
    [{ buttonKind: 'timer', timerConfig: { mode: 'countdown', runAction: true } }, true],
  ])('%j runs an action: %s', (extra, runs) => {
    expect(runsAction(shortcutButton(extra))).toBe(runs)
  })

  it('long press only for action, toggle and slider, never for a sound', () => {
    expect(showsHoldAction(shortcutButton({ buttonKind: 'toggle' }), 'shortcut')).toBe(true)
    expect(showsHoldAction(shortcutButton(), 'sound')).toBe(false)
    expect(showsHoldAction(shortcutButton({ buttonKind: 'counter', counterConfig: { runAction: true } }), 'shortcut')).toBe(false)
  })

  it('steps are offered for clipboard and page buttons only once they exist', () => {
    expect(showsSteps(shortcutButton(), 'page')).toBe(false)
    expect(showsSteps(shortcutButton({ steps: [{ actionType: 'shortcut', delayMs: 0 }] }), 'page')).toBe(true)
    expect(showsSteps(shortcutButton(), 'command')).toBe(true)
  })
})

describe('nested actions and steps', () => {
  it('long press and off action switch on empty and off absent', () => {
    const b = shortcutButton()
    setNestedAction(b, 'holdAction', true)
    expect(b.holdAction).toEqual({ actionType: 'shortcut', shortcutValue: '' })
    setNestedAction(b, 'holdAction', false)
    expect('holdAction' in b).toBe(false)
  })

  it('steps start with one at 0 ms, add at 300 ms, and deleting the last removes them', () => {
    const b = shortcutButton()
    setSteps(b, true)
    addStep(b)
    expect(b.steps.map((s: any) => s.delayMs)).toEqual([0, 300])
    removeStep(b, 0)
    removeStep(b, 0)
    expect('steps' in b).toBe(false)
  })
})

describe('the length of a macro a phone can press', () => {
  const shortStep = () => ({ actionType: 'shortcut', shortcutValue: 'Ctrl+C', delayMs: 0 })
  // The fullest step the editor writes: switched through every type, each leaving its text.
  const fullStep = () => ({
    actionType: 'text', shortcutValue: 'Ctrl+Shift+Alt+T', mediaAction: 'play_pause', appPath: '/usr/bin/app', commandValue: 'echo hi',
    linkUrl: 'https://example.org/', boardId: 'board_1', textValue: 'hello', pageId: 'page_1', delayMs: 300,
  })
  const nested = () => ({ ...fullStep(), delayMs: undefined })
  const macro = (steps: object[]) => ({ id: 'm', label: 'L', backgroundColor: '#000000', actionType: 'shortcut', steps })
  // Every field a button may hold besides its steps, with a long press, an off action and settings.
  const fullest = (steps: number) => ({
    ...macro(Array.from({ length: steps }, fullStep)), emoji: 'x', icon: 'lucide:play', buttonKind: 'toggle', shortcutValue: 'C',
    mediaAction: 'mute', appPath: '/a', commandValue: 'c', linkUrl: 'https://example.org/', boardId: 'b', textValue: 't', pageId: 'p',
    iconSizing: 'cover', cornerRadius: 8, bgOpacity: 0.8, iconColor: '#ffffff', textColor: '#ffffff', bgImage: 'data:image/png;base64,AA==',
    contentScale: 1, hideLabel: true, note: 'n', x: 0, y: 0, w: 3, h: 3, holdAction: nested(),
    toggleConfig: { onLabel: 'On', onIcon: 'lucide:sun', onColor: '#16a34a', offAction: nested() },
    customConfig: { display: 'gauge', readCommand: 'r', writeCommand: 'w', onCommand: 'on', offCommand: 'off', intervalMs: 2000, min: 0, max: 100, step: 1, unit: '%' },
    sliderConfig: { min: 0, max: 100, step: 1, initial: 5 }, monitorConfig: { metricType: 'cpu_percent', intervalMs: 5000 },
    counterConfig: { start: 0, step: 1, runAction: true }, timerConfig: { mode: 'countdown', seconds: 300, runAction: true },
  })

  // Counted as the companion reads the press message: each scalar, array and object once.
  it.each([
    ['an empty record', {}, 3],
    ['short steps just inside the bound', macro(Array.from({ length: 2498 }, shortStep)), 10_000],
    ['2,500 short steps', macro(Array.from({ length: 2500 }, shortStep)), 10_008],
  ])('%s', (_what, button, values) => {
    expect(pressValueCount(button)).toBe(values)
    expect(pressFits(button)).toBe(values <= 10_000)
  })

  it('the editor adds steps up to a bound that the fullest button still fits at, with room to spare', () => {
    const b = macro(Array.from({ length: MAX_MACRO_STEPS - 1 }, fullStep))
    addStep(b)
    addStep(b)
    expect(b.steps).toHaveLength(MAX_MACRO_STEPS)
    expect(pressValueCount(fullest(MAX_MACRO_STEPS))).toBeLessThan(0.6 * 10_000)
  })
})

describe('number fields', () => {
  it.each([
    [timerWithMinutes(30, 90), 5430],
    [timerWithMinutes(30, 0), 30],
    [timerWithSeconds(60, 0), 60],
    [timerWithMinutes(0, 0), 1],
    [timerWithSeconds(0, 0), 1],
    [timerWithSeconds(125, 75), 179],
    [monitorInterval(0), 1000],
    [monitorInterval(7.9), 7000],
    [customInterval(null), 2000],
    [customInterval(0.2), 500],
    [customInterval(1.5), 1500],
  ])('%i is %i', (got, want) => {
    expect(got).toBe(want)
  })
})

describe('sound file label', () => {
  it.each([
    ['Button 3', '/home/me/sounds/air horn.mp3', 'air horn'],
    ['', 'C:\\sounds\\ding.wav', 'ding'],
    ['Mine', '/x/ding.wav', 'Mine'],
  ])('label %j with %s becomes %j', (label, path, want) => {
    const b = shortcutButton({ label })
    soundLabel(b, path)
    expect(b.label).toBe(want)
  })
})

describe('link check', () => {
  it.each([
    ['   ', 'empty'],
    ['ftp://example.com/', 'scheme'],
    ['javascript:alert(1)', 'scheme'],
    ['https://user:pw@example.com/', 'hasCredentials'],
    ['not a url', 'invalid'],
  ])('%j is refused as %s', (text, message) => {
    expect(checkLink(text)).toEqual({ ok: false, message })
  })

  it('a good address is normalised and names its host', () => {
    expect(checkLink(' HTTPS://Example.COM ')).toEqual({ ok: true, url: 'https://example.com/', host: 'example.com' })
  })
})
