// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { isNewerVersion, reasonOf, useUpdaterStore } from '../../src/stores/updater'

let calls: { name: string; args?: any }[]
let updater: { check: () => Promise<unknown>; downloadAndInstall: (cb: (e: any) => void) => Promise<void> }
let site: { status: number; body: unknown } | 'offline'

beforeEach(() => {
  calls = []
  site = 'offline'
  updater = { check: async () => null, downloadAndInstall: async () => {} }
  window.__OSTREL_SHELL__ = {
    invoke: async (name: string, args?: any) => void calls.push({ name, args }),
    listen: () => () => {},
    app: { version: async () => '26.11.2622', identifier: async () => 'x' },
    updater: { check: () => updater.check(), downloadAndInstall: (cb: any) => updater.downloadAndInstall(cb) },
    process: { restart: async () => void calls.push({ name: 'restart' }), exit: async () => {} },
  } as any
  vi.stubGlobal('fetch', async (url: string) => {
    calls.push({ name: 'fetch', args: url })
    if (site === 'offline') throw new TypeError('Failed to fetch')
    const s = site
    return { ok: s.status >= 200 && s.status < 300, status: s.status, json: async () => s.body }
  })
  setActivePinia(createPinia())
})
afterEach(() => vi.unstubAllGlobals())

const failingUpdater = () => {
  updater.check = async () => {
    throw new Error('Could not fetch a valid release JSON\n   from the remote')
  }
}

describe('version comparison', () => {
  it.each([
    ['26.11.2700', '26.11.2622', true],
    ['v26.11.2622', '26.11.2622', false],
    ['26.12', '26.11.9999', true],
    ['26.11', '26.11.0', false],
    ['26.x.5', '26.0.4', true],
    ['1.2.3', '1.10.0', false],
  ])('%s newer than %s: %s', (a, b, want) => {
    expect(isNewerVersion(a, b)).toBe(want)
  })

  it('reasons are one line of at most 160 characters', () => {
    expect(reasonOf(new Error('a\n\n  b'))).toBe('a b')
    expect(reasonOf('x'.repeat(300))).toHaveLength(160)
  })
})

describe('check', () => {
  it('takes what the updater finds', async () => {
    updater.check = async () => ({ version: '26.12.1', currentVersion: '26.11.2622' })
    const u = useUpdaterStore()
    await u.check()
    expect(u.state).toBe('available')
    expect(u.update?.isManual).toBeUndefined()
  })

  it.each([
    [{ status: 200, body: { version: 'v26.11.2700' } }, 'available'],
    [{ status: 200, body: { version: '26.11.2622' } }, 'no-update'],
    [{ status: 404, body: {} }, 'error'],
    [{ status: 200, body: { version: '' } }, 'error'],
    ['offline', 'error'],
  ] as const)('with a failed updater, the site answering %j gives %s', async (answer, state) => {
    failingUpdater()
    site = answer as typeof site
    const u = useUpdaterStore()
    await u.check()
    expect(u.state).toBe(state)
    expect(u.fallbackReason).toBe('Could not fetch a valid release JSON from the remote')
    if (state === 'error') expect(u.errorMsg).toBe('updater.checkFailed')
    if (state === 'available') expect(u.update).toMatchObject({ version: '26.11.2700', isManual: true, body: '' })
  })

  it('a manual update opens the download page and stays available', async () => {
    failingUpdater()
    site = { status: 200, body: { version: '26.11.2700' } }
    const u = useUpdaterStore()
    await u.check()
    await u.install()
    expect(u.state).toBe('available')
    expect(calls.filter((c) => c.name === 'open_external_link').map((c) => c.args.url)).toEqual(['https://ostrel.app/download'])
  })
})

describe('install', () => {
  it('counts progress, then restarts', async () => {
    updater.check = async () => ({ version: '26.12.1', currentVersion: '26.11.2622' })
    const seen: number[] = []
    const u = useUpdaterStore()
    updater.downloadAndInstall = async (cb) => {
      cb({ event: 'Started', data: { contentLength: 400 } })
      cb({ event: 'Progress', data: { chunkLength: 100 } })
      seen.push(u.progressPct)
      cb({ event: 'Progress', data: { chunkLength: 300 } })
      seen.push(u.progressPct)
      cb({ event: 'Finished' })
    }
    await u.check()
    await u.install()
    expect(seen).toEqual([25, 100])
    expect(u.state).toBe('ready')
    expect(calls.at(-1)!.name).toBe('restart')
  })

  it('a download failing half-way offers the download page with the reason; Check does nothing meanwhile', async () => {
    updater.check = async () => ({ version: '26.12.1', currentVersion: '26.11.2622' })
    const u = useUpdaterStore()
    let fail!: (e: Error) => void
    updater.downloadAndInstall = (cb) => {
      cb({ event: 'Started', data: {} })
      return new Promise((_, reject) => (fail = reject))
    }
    await u.check()
    const installing = u.install()
    expect(u.state).toBe('downloading')
    expect(u.progressPct).toBe(0)
    await u.check()
    expect(u.state).toBe('downloading')
    fail(new Error('signature ' + 'mismatch '.repeat(40)))
    await installing
    expect(u.state).toBe('available')
    expect(u.update).toMatchObject({ version: '26.12.1', isManual: true })
    expect(u.fallbackReason.length).toBe(160)
    expect(calls.some((c) => c.name === 'open_external_link')).toBe(true)
    expect(calls.some((c) => c.name === 'restart')).toBe(false)
  })
})
