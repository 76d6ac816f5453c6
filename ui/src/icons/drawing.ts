// Drawings of icons for the layout's iconData: from the icon component's storage, or
// straight from a bundled set once that set has loaded.
import { getIcon } from '@iconify/vue'
import type { IconifyJSON } from '@iconify/types'

const loadedSets = new Map<string, IconifyJSON>()

export function rememberSet(set: IconifyJSON) {
  loadedSets.set(set.prefix, set)
}

export function loadedSet(prefix: string): IconifyJSON | undefined {
  return loadedSets.get(prefix)
}

function fromSet(name: string): { body: string; width: number; height: number } | undefined {
  const colon = name.indexOf(':')
  const set = loadedSets.get(name.slice(0, colon))
  if (!set) return undefined
  let n = name.slice(colon + 1)
  for (let hops = 0; hops < 8 && !set.icons[n] && set.aliases?.[n]; hops++) n = set.aliases[n].parent
  const icon = set.icons[n]
  if (!icon) return undefined
  return { body: icon.body, width: icon.width ?? set.width ?? 24, height: icon.height ?? set.height ?? 24 }
}

export function iconDrawing(name: string): { body: string; width: number; height: number } | undefined {
  const data = getIcon(name)
  if (data) return { body: data.body, width: data.width || 24, height: data.height || 24 }
  return fromSet(name)
}
