// Drawings of icons for the layout's iconData: from the icon component's storage, or
// straight from a loaded shard of a bundled set.
import { getIcon } from '@iconify/vue'
import type { IconifyJSON } from '@iconify/types'
import { isOfflinePrefix, shardOf } from './shards'

const loadedShards = new Map<string, IconifyJSON>()
const shardKey = (prefix: string, shard: number) => `${prefix}/${shard}`

export function rememberShard(shard: number, set: IconifyJSON) {
  loadedShards.set(shardKey(set.prefix, shard), set)
}

export function loadedShard(prefix: string, shard: number): IconifyJSON | undefined {
  return loadedShards.get(shardKey(prefix, shard))
}

export const MAX_ALIAS_HOPS = 8

function fromShard(name: string): { body: string; width: number; height: number } | undefined {
  const colon = name.indexOf(':')
  const prefix = name.slice(0, colon)
  if (!isOfflinePrefix(prefix)) return undefined
  let n = name.slice(colon + 1)
  for (let hops = 0; hops <= MAX_ALIAS_HOPS; hops++) {
    const set = loadedShard(prefix, shardOf(prefix, n))
    const icon = set?.icons[n]
    if (icon) return { body: icon.body, width: icon.width ?? set.width ?? 24, height: icon.height ?? set.height ?? 24 }
    const parent = set?.aliases?.[n]?.parent
    if (!parent) return undefined
    n = parent
  }
  return undefined
}

export function iconDrawing(name: string): { body: string; width: number; height: number } | undefined {
  const data = getIcon(name)
  if (data) return { body: data.body, width: data.width || 24, height: data.height || 24 }
  return fromShard(name)
}
