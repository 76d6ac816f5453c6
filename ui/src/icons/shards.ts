// The bundled icon sets are cut into shards by a hash of the icon name, so a page that shows
// a few icons reads a few small files instead of whole sets. The page build writes the
// shards with these same functions.
export const SHARD_COUNTS = { mdi: 64, lucide: 16, 'material-symbols': 160 } as const
export type OfflinePrefix = keyof typeof SHARD_COUNTS
export const OFFLINE_PREFIXES = Object.keys(SHARD_COUNTS) as OfflinePrefix[]

export function isOfflinePrefix(prefix: string): prefix is OfflinePrefix {
  return Object.prototype.hasOwnProperty.call(SHARD_COUNTS, prefix)
}

/** FNV-1a over the name's UTF-16 units: the same number in the build and in the page. */
export function shardOf(prefix: OfflinePrefix, name: string): number {
  let h = 0x811c9dc5
  for (let i = 0; i < name.length; i++) {
    h ^= name.charCodeAt(i)
    h = Math.imul(h, 0x01000193) >>> 0
  }
  return h % SHARD_COUNTS[prefix]
}

/** Files of the page's build, relative to its base. */
export const shardFile = (prefix: OfflinePrefix, shard: number) => `icons/${prefix}/${shard}.json`
export const namesFile = (prefix: OfflinePrefix) => `icons/${prefix}/names.json`
