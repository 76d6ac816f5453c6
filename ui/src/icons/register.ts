// Icon sets: three collections shipped with the page (loaded from our own files, never the
// network), our own drawings, and one brand set fetched on demand from a public icon
// service (nothing breaks when that is unreachable).
import { _api, addIcon, setCustomIconsLoader } from '@iconify/vue'
import type { IconifyJSON } from '@iconify/types'
import { loadedSet, rememberSet } from './drawing'
import mdiUrl from '@iconify-json/mdi/icons.json?url'
import lucideUrl from '@iconify-json/lucide/icons.json?url'
import materialUrl from '@iconify-json/material-symbols/icons.json?url'

export const OFFLINE_PREFIXES = ['mdi', 'lucide', 'material-symbols'] as const
type OfflinePrefix = (typeof OFFLINE_PREFIXES)[number]
export const BRAND_PREFIX = 'simple-icons'
const BRAND_SERVICE = 'https://api.iconify.design'
const BRAND_TIMEOUT_MS = 6000

// Shipped as plain JSON files of the page, so the main script stays small; icons are
// handed to the icon component per name instead of registering 25 000 up front.
const SET_URLS: Record<OfflinePrefix, string> = { mdi: mdiUrl, lucide: lucideUrl, 'material-symbols': materialUrl }
const loading = new Map<string, Promise<IconifyJSON>>()

function loadSet(prefix: OfflinePrefix): Promise<IconifyJSON> {
  let p = loading.get(prefix)
  if (!p) {
    p = fetch(SET_URLS[prefix])
      .then((res) => {
        if (!res.ok) throw new Error(`icon set ${prefix}: HTTP ${res.status}`)
        return res.json() as Promise<IconifyJSON>
      })
      .then((set) => {
        rememberSet(set)
        return set
      })
    loading.set(prefix, p)
  }
  return p
}

/** The part of a set that holds the wanted names (aliases with their parents). */
export function subsetOf(set: IconifyJSON, names: string[]): IconifyJSON {
  const out: IconifyJSON = { prefix: set.prefix, icons: {}, aliases: {}, not_found: [] }
  for (const k of ['width', 'height', 'left', 'top'] as const) if (set[k] !== undefined) out[k] = set[k]
  for (const name of names) {
    let n = name
    for (let hops = 0; hops < 8 && !set.icons[n] && set.aliases?.[n]; hops++) {
      out.aliases![n] = set.aliases[n]
      n = set.aliases[n].parent
    }
    if (set.icons[n]) out.icons[n] = set.icons[n]
    else out.not_found!.push(name)
  }
  return out
}

export const OWN_ICONS: Record<string, { body: string; width: number; height: number }> = {
  'ostrel:volume-slider': {
    width: 24,
    height: 24,
    body:
      '<g fill="none" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round" stroke-width="2">' +
      '<path d="M3 9.5h2.5L9 6v12l-3.5-3.5H3z"/><path d="M13 12h8"/>' +
      '<circle cx="16.5" cy="12" r="2.2" fill="currentColor"/></g>',
  },
}

async function fetchBrandIcons(names: string[]): Promise<IconifyJSON | null> {
  const ctrl = typeof AbortController !== 'undefined' ? new AbortController() : undefined
  const timer = setTimeout(() => ctrl?.abort(), BRAND_TIMEOUT_MS)
  try {
    const url = `${BRAND_SERVICE}/${BRAND_PREFIX}.json?icons=${names.map(encodeURIComponent).join(',')}`
    const res = await fetch(url, { signal: ctrl?.signal })
    if (!res.ok) return null
    return (await res.json()) as IconifyJSON
  } catch {
    return null
  } finally {
    clearTimeout(timer)
  }
}

let ready: Promise<void> = Promise.resolve()
/** Resolves once the bundled sets have loaded (or failed to); drawings are known from then. */
export function iconsReady(): Promise<void> {
  return ready
}

/** Registers every icon source; resolves once the bundled sets are ready. */
export function registerIcons(): Promise<void> {
  ready = loadIcons()
  return ready
}

async function loadIcons(): Promise<void> {
  for (const [name, data] of Object.entries(OWN_ICONS)) addIcon(name, data)
  for (const prefix of OFFLINE_PREFIXES)
    setCustomIconsLoader(async (names) => subsetOf(await loadSet(prefix), names), prefix)
  setCustomIconsLoader(() => null, 'ostrel')
  setCustomIconsLoader((names) => fetchBrandIcons(names), BRAND_PREFIX)
  // Every other prefix would go to the icon service; refuse those requests outright.
  _api.setFetch(((..._args: unknown[]) => Promise.reject(new Error('icon fetching is limited to the brand set'))) as typeof fetch)
  try {
    await Promise.all(OFFLINE_PREFIXES.map(loadSet))
    console.log('Successfully registered all MDI, Lucide, and Material Symbols offline collections!')
  } catch (e) {
    console.error('Failed to register offline icon collections:', e)
  }
}

/** Every icon name of a bundled set, for searches. */
export async function listSetIcons(prefix: OfflinePrefix): Promise<string[]> {
  const set = loadedSet(prefix) ?? (await loadSet(prefix))
  return [...Object.keys(set.icons), ...Object.keys(set.aliases ?? {})].map((n) => `${prefix}:${n}`)
}
