// Cuts a bundled icon set into the files the page loads on demand: one file per shard, and
// the list of every name for the icon picker's search. Runs in the page build.
import type { IconifyJSON } from '@iconify/types'
import { namesFile, SHARD_COUNTS, shardFile, shardOf, type OfflinePrefix } from './shards'

const SET_FIELDS = ['width', 'height', 'left', 'top'] as const

export function splitSet(set: IconifyJSON): Map<string, string> {
  const prefix = set.prefix as OfflinePrefix
  const shards: IconifyJSON[] = Array.from({ length: SHARD_COUNTS[prefix] }, () => {
    const shard: IconifyJSON = { prefix, icons: {}, aliases: {} }
    for (const k of SET_FIELDS) if (set[k] !== undefined) shard[k] = set[k]
    return shard
  })
  // An alias sits in its own name's shard; its parent may sit in another, read when needed.
  for (const [name, icon] of Object.entries(set.icons)) shards[shardOf(prefix, name)].icons[name] = icon
  for (const [name, alias] of Object.entries(set.aliases ?? {})) shards[shardOf(prefix, name)].aliases![name] = alias
  const files = new Map<string, string>()
  shards.forEach((shard, i) => files.set(shardFile(prefix, i), JSON.stringify(shard)))
  files.set(namesFile(prefix), JSON.stringify([...Object.keys(set.icons), ...Object.keys(set.aliases ?? {})]))
  return files
}
