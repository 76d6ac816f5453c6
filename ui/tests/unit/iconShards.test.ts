import type { IconifyJSON } from '@iconify/types'
import { describe, expect, it } from 'vitest'
import { iconDrawing, rememberShard } from '../../src/icons/drawing'
import { namesFile, SHARD_COUNTS, shardFile, shardOf } from '../../src/icons/shards'
import { splitSet } from '../../src/icons/splitSet'

// A small set under a bundled prefix: a tall icon, an alias chain, a loop and a dangling alias.
const set: IconifyJSON = {
  prefix: 'lucide',
  width: 24,
  height: 24,
  icons: { base: { body: '<path d="M1 1"/>' }, tall: { body: '<path d="M2 2"/>', height: 48 } },
  aliases: {
    one: { parent: 'base' },
    two: { parent: 'one' },
    three: { parent: 'two' },
    loop: { parent: 'loop2' },
    loop2: { parent: 'loop' },
    lost: { parent: 'missing' },
  },
}

describe('bundled icon sets in shards', () => {
  const files = splitSet(set)
  const shards = Array.from({ length: SHARD_COUNTS.lucide }, (_, i) => JSON.parse(files.get(shardFile('lucide', i))!))

  it('puts each name in the shard its hash names, and lists every name for searches', () => {
    for (const name of Object.keys(set.icons)) expect(shards[shardOf('lucide', name)].icons[name]).toEqual(set.icons[name])
    for (const name of Object.keys(set.aliases!)) expect(shards[shardOf('lucide', name)].aliases[name]).toEqual(set.aliases![name])
    expect(JSON.parse(files.get(namesFile('lucide'))!)).toEqual(['base', 'tall', 'one', 'two', 'three', 'loop', 'loop2', 'lost'])
    expect(files.size).toBe(SHARD_COUNTS.lucide + 1)
  })

  it.each([
    ['lucide:base', { body: '<path d="M1 1"/>', width: 24, height: 24 }],
    ['lucide:tall', { body: '<path d="M2 2"/>', width: 24, height: 48 }],
    ['lucide:three', { body: '<path d="M1 1"/>', width: 24, height: 24 }],
    ['lucide:loop', undefined],
    ['lucide:lost', undefined],
    ['lucide:nothing', undefined],
  ])('draws %s from the loaded shards, across them for aliases', (name, want) => {
    shards.forEach((shard, i) => rememberShard(i, shard))
    expect(iconDrawing(name)).toEqual(want)
  })
})
