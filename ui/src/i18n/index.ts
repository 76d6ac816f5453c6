// Message tables, the current locale and the translation of the core's keyed errors.
import { createI18n } from 'vue-i18n'
import { invoke } from '../bridge'
import { isMacPlatform } from '../lib/platform'
import { KEYS, storage } from '../lib/storage'
import en from './en'
import { linuxTexts } from './linux'
import vi from './vi'

export const LOCALES = ['vi', 'en'] as const
export type Locale = (typeof LOCALES)[number]

type Table = Record<string, unknown>
const isTable = (v: unknown): v is Table => typeof v === 'object' && v !== null

/** A copy of `base` with the texts of `over` in place of its own, group by group. */
function withTexts(base: Table, over: Table): Table {
  const out: Table = { ...base }
  for (const [k, v] of Object.entries(over)) out[k] = isTable(v) && isTable(base[k]) ? withTexts(base[k], v) : v
  return out
}

/** The tables as this platform shows them: off macOS the Linux wordings replace macOS ones. */
export function platformMessages(mac: boolean): { vi: typeof vi; en: typeof en } {
  if (mac) return { vi, en }
  return { vi: withTexts(vi, linuxTexts.vi) as typeof vi, en: withTexts(en, linuxTexts.en) as typeof en }
}

export const messages = platformMessages(isMacPlatform())

const isLocale = (v: unknown): v is Locale => v === 'vi' || v === 'en'

/** Stored choice, else the first preferred browser language we have, else English. */
export function initialLocale(stored: string | null = storage.get(KEYS.locale), preferred: readonly string[] = navigatorLanguages()): Locale {
  if (isLocale(stored)) return stored
  for (const lang of preferred) {
    const base = lang.split('-')[0].toLowerCase()
    if (isLocale(base)) return base
  }
  return 'en'
}

function navigatorLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return []
  return navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : []
}

export const i18n = createI18n({
  legacy: false,
  locale: initialLocale(),
  fallbackLocale: 'vi',
  messages,
  missingWarn: false,
  fallbackWarn: false,
})

export const t = (key: string, values?: Record<string, unknown>): string =>
  values ? i18n.global.t(key, values) : i18n.global.t(key)

export function currentLocale(): Locale {
  return i18n.global.locale.value as Locale
}

/** Tells the core the locale so the tray and the texts for phones follow it. */
export function announceLocale() {
  invoke('set_app_locale', { locale: currentLocale() }).catch(() => {})
}

export function setLocale(locale: Locale) {
  i18n.global.locale.value = locale
  document.documentElement.lang = locale
  storage.set(KEYS.locale, locale)
  announceLocale()
}

function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err && typeof err === 'object' && 'message' in err && typeof (err as any).message === 'string') return (err as any).message
  return String(err)
}

/**
 * A keyed error of the core ("native.key|detail") becomes its message: with the detail in its
 * place when the message names it ({detail}), else with the detail in parentheses. A key the
 * tables lack reads as the unknown-error text; anything else is shown as it came.
 */
export function translateError(
  err: unknown,
  tr: (k: string, values?: Record<string, unknown>) => string = t,
  has: (k: string) => boolean = (k) => i18n.global.te(k, currentLocale()) || i18n.global.te(k, 'vi'),
): string {
  const text = errorText(err)
  const bar = text.indexOf('|')
  if (bar < 0 || !text.startsWith('native.')) return text
  const key = text.slice(0, bar)
  const detail = text.slice(bar + 1).trim()
  const message = has(key) ? tr(key) : tr('native.unknown')
  if (!detail) return message
  // A message that names its detail reads differently once the detail is filled in.
  const filled = has(key) ? tr(key, { detail }) : message
  return filled !== message ? filled : `${message} (${detail})`
}
