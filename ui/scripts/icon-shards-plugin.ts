// Writes the bundled icon sets into the page build as shards (see src/icons/splitSet.ts) and
// serves the same files from the development server.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { IconifyJSON } from '@iconify/types'
import type { Plugin } from 'vite'
import { OFFLINE_PREFIXES } from '../src/icons/shards'
import { splitSet } from '../src/icons/splitSet'

function allShardFiles(): Map<string, string> {
  const require = createRequire(import.meta.url)
  const files = new Map<string, string>()
  for (const prefix of OFFLINE_PREFIXES) {
    const set = JSON.parse(readFileSync(require.resolve(`@iconify-json/${prefix}/icons.json`), 'utf8')) as IconifyJSON
    for (const [name, text] of splitSet(set)) files.set(name, text)
  }
  return files
}

export function iconShards(): Plugin {
  let files: Map<string, string> | undefined
  const get = () => (files ??= allShardFiles())
  return {
    name: 'ostrel-icon-shards',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const text = get().get((req.url ?? '').split('?')[0].replace(/^\//, ''))
        if (text === undefined) return next()
        res.setHeader('Content-Type', 'application/json')
        res.end(text)
      })
    },
    generateBundle() {
      for (const [fileName, source] of get()) this.emitFile({ type: 'asset', fileName, source })
    },
  }
}
