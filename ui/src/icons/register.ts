// Icon sets: three collections shipped with the page (loaded from our own files, never the
// network, one shard at a time as icons are shown), our own drawings, and one brand set
// fetched on demand from a public icon service (nothing breaks when that is unreachable).
import { _api, addIcon, setCustomIconsLoader } from '@iconify/vue'
import type { IconifyJSON } from '@iconify/types'
import { loadedShard, MAX_ALIAS_HOPS, rememberShard } from './drawing'
import { isOfflinePrefix, namesFile, OFFLINE_PREFIXES, shardFile, shardOf, type OfflinePrefix } from './shards'

export { OFFLINE_PREFIXES }
export const BRAND_PREFIX = 'simple-icons'
const BRAND_SERVICE = 'https://api.iconify.design'
const BRAND_TIMEOUT_MS = 6000

const loading = new Map<string, Promise<unknown>>()

/** One file of the page's build, fetched once; a failed fetch is tried again next time. */
function loadFile<T>(file: string, loaded: (value: T) => void): Promise<T> {
  let p = loading.get(file) as Promise<T> | undefined
  if (!p) {
    const started = fetch(import.meta.env.BASE_URL + file)
      .then((res) => {
        if (!res.ok) throw new Error(`icon file ${file}: HTTP ${res.status}`)
        return res.json() as Promise<T>
      })
      .then((value) => {
        loaded(value)
        return value
      })
    started.catch(() => loading.delete(file))
    p = started
    loading.set(file, p)
  }
  return p
}

function loadShard(prefix: OfflinePrefix, shard: number): Promise<IconifyJSON> {
  const known = loadedShard(prefix, shard)
  if (known) return Promise.resolve(known)
  return loadFile<IconifyJSON>(shardFile(prefix, shard), (set) => rememberShard(shard, set))
}

/** Loads the shards along an icon's alias chain; the chain and the drawing it ends at. */
async function resolveIcon(prefix: OfflinePrefix, name: string): Promise<IconifyJSON | null> {
  const found: IconifyJSON = { prefix, icons: {}, aliases: {} }
  let n = name
  for (let hops = 0; hops <= MAX_ALIAS_HOPS; hops++) {
    const set = await loadShard(prefix, shardOf(prefix, n))
    for (const k of ['width', 'height', 'left', 'top'] as const) if (set[k] !== undefined) found[k] = set[k]
    if (set.icons[n]) {
      found.icons[n] = set.icons[n]
      return found
    }
    const alias = set.aliases?.[n]
    if (!alias) return null
    found.aliases![n] = alias
    n = alias.parent
  }
  return null
}

/** The wanted icons of one bundled set, read from the shards that hold them. */
async function loadIconsOf(prefix: OfflinePrefix, names: string[]): Promise<IconifyJSON> {
  const out: IconifyJSON = { prefix, icons: {}, aliases: {}, not_found: [] }
  const parts = await Promise.all(names.map((name) => resolveIcon(prefix, name)))
  parts.forEach((part, i) => {
    if (!part) return void out.not_found!.push(names[i])
    for (const k of ['width', 'height', 'left', 'top'] as const) if (part[k] !== undefined) out[k] = part[k]
    Object.assign(out.icons, part.icons)
    Object.assign(out.aliases!, part.aliases)
  })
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

/**
 * Resolves once the drawings of these icons are known (or their files failed to load): only
 * the shards that hold them and their alias parents are read.
 */
export async function iconsReady(names: Iterable<string>): Promise<void> {
  const wanted: Promise<unknown>[] = []
  for (const full of names) {
    const colon = full.indexOf(':')
    const prefix = full.slice(0, colon)
    if (colon > 0 && isOfflinePrefix(prefix)) wanted.push(resolveIcon(prefix, full.slice(colon + 1)))
  }
  await Promise.allSettled(wanted)
}

/** Registers every icon source; the bundled sets' files are read when icons are shown. */
export function registerIcons() {
  try {
    for (const [name, data] of Object.entries(OWN_ICONS)) addIcon(name, data)
    for (const prefix of OFFLINE_PREFIXES) setCustomIconsLoader((names) => loadIconsOf(prefix, names), prefix)
    setCustomIconsLoader(() => null, 'ostrel')
    setCustomIconsLoader((names) => fetchBrandIcons(names), BRAND_PREFIX)
    // Every other prefix would go to the icon service; refuse those requests outright.
    _api.setFetch(((..._args: unknown[]) => Promise.reject(new Error('icon fetching is limited to the brand set'))) as typeof fetch)
    console.log('Successfully registered all MDI, Lucide, and Material Symbols offline collections!')
  } catch (e) {
    console.error('Failed to register offline icon collections:', e)
  }
}

/** Every icon name of a bundled set, for searches: the list alone, without the drawings. */
export async function listSetIcons(prefix: OfflinePrefix): Promise<string[]> {
  const names = await loadFile<string[]>(namesFile(prefix), () => {})
  return names.map((n) => `${prefix}:${n}`)
}
