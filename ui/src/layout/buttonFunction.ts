// What the button editor's Function tab writes into a button: its kind and the kind's
// settings, the action type, media/clipboard/system choices, long press, steps and the
// number fields with their limits. Every function mutates the button it is given (a copy
// the caller then hands to the layout store).
import { MAX_MACRO_STEPS } from './pressSize'
import type { Button } from './types'

export const VALUE_KINDS = ['counter', 'timer', 'clock', 'label', 'monitor', 'relay', 'custom'] as const

/** The settings object of each kind that has one. */
const CONFIG_KEY: Record<string, string> = {
  monitor: 'monitorConfig',
  slider: 'sliderConfig',
  toggle: 'toggleConfig',
  counter: 'counterConfig',
  timer: 'timerConfig',
  clock: 'clockConfig',
  custom: 'customConfig',
  relay: 'relayConfig',
}

const FIRST_SETTINGS: Record<string, () => Record<string, unknown>> = {
  monitor: () => ({ metricType: 'cpu_percent', intervalMs: 5000 }),
  slider: () => ({ min: 0, max: 100, step: 1 }),
  toggle: () => ({ onColor: '#16a34a' }),
  counter: () => ({ start: 0, step: 1 }),
  timer: () => ({ mode: 'stopwatch', seconds: 300 }),
  clock: () => ({ showSeconds: false }),
  custom: () => ({ display: 'text', intervalMs: 2000, min: 0, max: 100, step: 1 }),
  relay: () => ({ data: 'audio', direction: 'toPhone' }),
}

/** Kinds that keep a long-press action. */
const HOLD_KINDS = ['action', 'toggle', 'slider']

export const isValueKind = (kind: unknown): boolean => (VALUE_KINDS as readonly unknown[]).includes(kind)
export const kindOf = (b: Button): string => b.buttonKind ?? 'action'

/** A label the page made up ("Button 3") rather than one the user wrote. */
export const isPlaceholderLabel = (label: unknown): boolean =>
  typeof label !== 'string' || label.trim() === '' || /^Button\s*\d+$/.test(label.trim())

const isObject = (v: unknown): v is Record<string, any> => !!v && typeof v === 'object' && !Array.isArray(v)

/** Sets the kind with its settings; the settings of the other kinds go. */
export function applyKind(b: Button, kind: string) {
  b.buttonKind = kind
  for (const [k, key] of Object.entries(CONFIG_KEY)) if (k !== kind) delete b[key]
  const key = CONFIG_KEY[kind]
  if (key && !isObject(b[key])) b[key] = FIRST_SETTINGS[kind]()
  if (kind === 'relay' && isPlaceholderLabel(b.label)) b.label = 'Remote speaker'
  if (!HOLD_KINDS.includes(kind)) delete b.holdAction
}

/** The kinds an action type allows, the first being the one it falls back to. */
export function kindsFor(actionType: string, mediaAction?: string): string[] {
  switch (actionType) {
    case 'shortcut':
      return ['action', 'toggle']
    case 'media':
      if (mediaAction === 'set_volume') return ['slider']
      return mediaAction === 'mute' ? ['action', 'toggle'] : ['action']
    case 'command':
      return ['action', 'toggle', 'slider']
    case 'link':
      return ['action', 'slider']
    default:
      return ['action']
  }
}

/** The kinds offered under "Button type": the allowed ones and the button's own. */
export function offeredKinds(b: Button, actionType: string): string[] {
  const list = kindsFor(actionType, b.mediaAction)
  return list.includes(kindOf(b)) ? list : [...list, kindOf(b)]
}

/** After a change of action type or media command: a kind the type does not allow becomes its first. */
export function checkKind(b: Button, actionType: string) {
  const list = kindsFor(actionType, b.mediaAction)
  if (!list.includes(kindOf(b))) applyKind(b, list[0])
}

/** The common last step of every edit. */
export function finishEdit(b: Button, actionType: string) {
  if (kindOf(b) !== 'monitor') b.actionType = actionType
}

/** The choice the function grid highlights. */
export function highlightedChoice(b: Button, actionType: string): string {
  return isValueKind(kindOf(b)) ? kindOf(b) : actionType
}

export const CLIP_CHOICES = [
  { id: 'pool', icon: 'lucide:clipboard-list' },
  { id: 'paste', icon: 'lucide:clipboard-paste' },
  { id: 'grab', icon: 'lucide:clipboard-copy' },
] as const

export const SYSTEM_CHOICES = [
  { id: 'lock', icon: 'lucide:lock' },
  { id: 'sleep', icon: 'lucide:moon' },
  { id: 'shutdown', icon: 'lucide:power' },
  { id: 'restart', icon: 'lucide:rotate-cw' },
] as const

export const MEDIA_CHOICES = [
  { id: 'prev', icon: 'lucide:skip-back', key: 'mediaPrev' },
  { id: 'play_pause', icon: 'lucide:play', key: 'mediaPlayPause' },
  { id: 'next', icon: 'lucide:skip-forward', key: 'mediaNext' },
  { id: 'volume_down', icon: 'lucide:volume-1', key: 'mediaVolumeDown' },
  { id: 'mute', icon: 'lucide:volume-x', key: 'mediaMute' },
  { id: 'volume_up', icon: 'lucide:volume-2', key: 'mediaVolumeUp' },
  { id: 'set_volume', icon: 'ostrel:volume-slider', key: 'mediaSetVolume' },
] as const

/** A clipboard or system choice: the command, its label and icon. */
export function pickChoice(b: Button, id: string, icon: string, label: string) {
  b.mediaAction = id
  b.label = label
  b.icon = icon
}

/**
 * Chooses an entry of the function grid; returns the editor's action type afterwards.
 * `clipLabel` names the first clipboard choice in the current language.
 */
export function chooseFunction(b: Button, choice: string, actionType: string, clipLabel: (id: string) => string): string {
  const current = highlightedChoice(b, actionType)
  if (choice === current || (choice === 'label' && (current === 'label' || current === 'text'))) return actionType
  if (isValueKind(choice)) {
    applyKind(b, choice)
    finishEdit(b, actionType)
    return actionType
  }
  if (isValueKind(kindOf(b))) applyKind(b, 'action')
  else checkKind(b, choice)
  if (choice === 'clip' && !CLIP_CHOICES.some((c) => c.id === b.mediaAction)) {
    const first = CLIP_CHOICES[0]
    pickChoice(b, first.id, first.icon, clipLabel(first.id))
  }
  finishEdit(b, choice)
  return choice
}

/** Which side of the "Text" choice's switch is on: a heading on the pad or typed text. */
export const textModeOf = (b: Button): 'label' | 'text' => (kindOf(b) === 'label' ? 'label' : 'text')

/**
 * The "Text" choice's switch: kind "label" (a heading on the pad) or action type "text"
 * (typed on the computer). Returns the editor's action type afterwards.
 */
export function chooseTextMode(b: Button, mode: 'label' | 'text', actionType: string): string {
  if (mode === 'label') {
    applyKind(b, 'label')
    finishEdit(b, actionType)
    return actionType
  }
  if (isValueKind(kindOf(b))) applyKind(b, 'action')
  else checkKind(b, 'text')
  finishEdit(b, 'text')
  return 'text'
}

/** The media picker on the button's own action. */
export function pickMedia(b: Button, id: string, label: string, icon: string) {
  b.mediaAction = id
  b.label = label
  b.icon = icon
  if (id === 'set_volume') {
    checkKind(b, 'media')
    b.commandValue = '{value}'
    b.sliderConfig = { min: 0, max: 100, step: 1 }
    return
  }
  if (b.commandValue === '{value}') delete b.commandValue
  checkKind(b, 'media')
}

/** Whether a press runs the button's action (so its fields, long press and steps show). */
export function runsAction(b: Button): boolean {
  const kind = kindOf(b)
  if (['monitor', 'clock', 'label', 'relay', 'custom'].includes(kind)) return false
  if (kind === 'counter') return b.counterConfig?.runAction === true
  if (kind === 'timer') return b.timerConfig?.mode === 'countdown' && b.timerConfig?.runAction === true
  return true
}

export const showsHoldAction = (b: Button, actionType: string) =>
  runsAction(b) && HOLD_KINDS.includes(kindOf(b)) && actionType !== 'sound'

export const showsSteps = (b: Button, actionType: string) =>
  runsAction(b) && (!['clip', 'page'].includes(actionType) || (Array.isArray(b.steps) && b.steps.length > 0))

const emptyAction = () => ({ actionType: 'shortcut', shortcutValue: '' })

/** Turns an optional nested action (`holdAction`, a toggle's `offAction`) on or off. */
export function setNestedAction(owner: Record<string, any>, key: 'holdAction' | 'offAction', on: boolean) {
  if (on) owner[key] = emptyAction()
  else delete owner[key]
}

export function setSteps(b: Button, on: boolean) {
  if (on) b.steps = [{ ...emptyAction(), delayMs: 0 }]
  else delete b.steps
}

/** Adds a step at 300 ms, unless the macro already holds as many as a phone's press may carry. */
export function addStep(b: Button) {
  if (Array.isArray(b.steps) && b.steps.length >= MAX_MACRO_STEPS) return
  ;(b.steps ??= []).push({ ...emptyAction(), delayMs: 300 })
}

export function removeStep(b: Button, index: number) {
  if (!Array.isArray(b.steps)) return
  b.steps.splice(index, 1)
  if (b.steps.length === 0) delete b.steps
}

/** A step's wait: a whole number of milliseconds, at least 0. */
export const stepDelay = (entry: number) => (Number.isFinite(entry) ? Math.max(0, Math.round(entry)) : 0)

/** A countdown's new length after the minutes field changed. */
export const timerWithMinutes = (seconds: number, minutes: number) =>
  Math.max(1, Math.max(0, Math.floor(minutes || 0)) * 60 + (seconds % 60))

/** A countdown's new length after the seconds field changed. */
export const timerWithSeconds = (seconds: number, secs: number) =>
  Math.max(1, Math.floor(seconds / 60) * 60 + Math.min(59, Math.max(0, Math.floor(secs || 0))))

/** A monitor's interval from the whole seconds typed. */
export const monitorInterval = (entry: number) => Math.max(1, Math.floor(entry || 0)) * 1000

/** A custom button's interval from the seconds typed (steps of 0.5; 2 when empty). */
export const customInterval = (entry: number | null | undefined) =>
  Math.round(Math.max(0.5, entry === null || entry === undefined || Number.isNaN(entry) ? 2 : entry) * 1000)

/** The label a picked sound file gives a button that has none of its own. */
export function soundLabel(b: Button, path: string) {
  if (!isPlaceholderLabel(b.label)) return
  const file = path.split(/[\\/]/).pop() ?? ''
  const name = file.replace(/\.[^.]*$/, '')
  if (name) b.label = name
}
