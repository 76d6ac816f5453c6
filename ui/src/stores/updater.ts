// The Updates section's state: a check on demand through the shell's updater, with the
// site's own version file as a fallback, and installation with progress.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { bridge, invoke, type UpdateInfo } from '../bridge'
import { PRODUCT } from '../lib/product'

export type UpdaterState = 'idle' | 'checking' | 'available' | 'no-update' | 'downloading' | 'ready' | 'error'
export type FoundUpdate = UpdateInfo & { isManual?: boolean }

/** Whether version text `a` is newer than `b`, compared part by part (non-numbers count as 0). */
export function isNewerVersion(a: string, b: string): boolean {
  const parts = (v: string) => v.replace(/^v/i, '').split('.').map((p) => (/^\d+$/.test(p.trim()) ? Number(p) : 0))
  const x = parts(a)
  const y = parts(b)
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0)
    if (d !== 0) return d > 0
  }
  return false
}

/** An error as one line of at most 160 characters. */
export function reasonOf(e: unknown): string {
  const text = e && typeof e === 'object' && 'message' in e ? String((e as Error).message) : String(e)
  return text.replace(/\s+/g, ' ').trim().slice(0, 160)
}

export const useUpdaterStore = defineStore('updater', () => {
  const state = ref<UpdaterState>('idle')
  const update = ref<FoundUpdate | null>(null)
  const downloadedBytes = ref(0)
  const totalBytes = ref(0)
  const errorMsg = ref('')
  const fallbackReason = ref('')

  const progressPct = computed(() => (totalBytes.value <= 0 ? 0 : Math.min(100, Math.round((downloadedBytes.value / totalBytes.value) * 100))))

  async function currentVersion(): Promise<string> {
    return (await bridge()?.app.version()) ?? ''
  }

  /** The site's newest version when it is newer than ours; null when not; throws when unknown. */
  async function siteVersion(): Promise<string | null> {
    const res = await fetch(PRODUCT.latestVersionUrl, { cache: 'no-store' })
    if (!res.ok) throw new Error(`HTTP ${res.status}`)
    const body = (await res.json()) as { version?: unknown }
    const version = typeof body?.version === 'string' ? body.version.trim().replace(/^v/i, '') : ''
    if (!version) throw new Error('no version')
    return isNewerVersion(version, await currentVersion()) ? version : null
  }

  async function check() {
    if (state.value === 'checking' || state.value === 'downloading') return
    state.value = 'checking'
    errorMsg.value = ''
    fallbackReason.value = ''
    try {
      const found = await bridge()?.updater.check()
      update.value = found ?? null
      state.value = found ? 'available' : 'no-update'
      return
    } catch (e) {
      console.warn('The updater failed; checking the download site instead:', e)
      fallbackReason.value = reasonOf(e)
    }
    try {
      const version = await siteVersion()
      if (version) {
        update.value = { version, currentVersion: await currentVersion(), body: '', isManual: true }
        state.value = 'available'
      } else state.value = 'no-update'
    } catch {
      errorMsg.value = 'updater.checkFailed'
      state.value = 'error'
    }
  }

  function openDownloadPage() {
    invoke('open_external_link', { url: PRODUCT.downloadPageUrl }).catch((e) => console.error('Could not open the download page:', e))
  }

  async function install() {
    const found = update.value
    const b = bridge()
    if (state.value !== 'available' || !found) return
    if (found.isManual || !b) {
      openDownloadPage()
      return
    }
    state.value = 'downloading'
    downloadedBytes.value = 0
    totalBytes.value = 0
    try {
      await b.updater.downloadAndInstall((e) => {
        if (e.event === 'Started') totalBytes.value = e.data.contentLength ?? 0
        else if (e.event === 'Progress') downloadedBytes.value += e.data.chunkLength
        else if (e.event === 'Finished') state.value = 'ready'
      })
      state.value = 'ready'
    } catch (e) {
      console.error('Install update failed:', e)
      fallbackReason.value = reasonOf(e)
      update.value = { version: found.version, currentVersion: found.currentVersion, body: '', isManual: true }
      state.value = 'available'
      openDownloadPage()
      return
    }
    await b.process.restart().catch((e) => console.error('Could not restart after the update:', e))
  }

  return { state, update, downloadedBytes, totalBytes, progressPct, errorMsg, fallbackReason, check, install }
})
