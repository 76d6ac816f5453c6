// Whether key synthesis is allowed, checked at start, on focus and after an action failed
// for want of it. The recovery panel itself belongs to the settings.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { inShell, invoke } from '../bridge'

export interface PermissionDiagnostics {
  trusted: boolean
  bundleIdentifier?: string
  executablePath?: string | null
  appBundlePath?: string | null
  isPackagedApp?: boolean
  recommendedAction?: string
  [k: string]: unknown
}

const POLL_MS = 3000

export const usePermissionStore = defineStore('permission', () => {
  const diagnostics = ref<PermissionDiagnostics | null>(null)
  const trusted = ref(true)
  const loaded = ref(false)
  const recoveryRequested = ref(false)
  const requesting = ref(false)
  let poll: ReturnType<typeof setInterval> | undefined

  const missing = computed(() => (diagnostics.value ? !diagnostics.value.trusted : !trusted.value))
  const showRecovery = computed(() => loaded.value && (missing.value || recoveryRequested.value))

  async function check() {
    if (!inShell()) return
    try {
      const d = await invoke<PermissionDiagnostics>('get_input_permission_diagnostics')
      diagnostics.value = d ?? null
      trusted.value = !!d?.trusted
    } catch (e) {
      console.warn('get_input_permission_diagnostics failed, falling back:', e)
      diagnostics.value = null
      try {
        trusted.value = !!(await invoke<boolean>('probe_input_permission'))
      } catch (e2) {
        console.error('probe_input_permission failed:', e2)
      }
    }
    loaded.value = true
    if (missing.value && !poll) poll = setInterval(check, POLL_MS)
    // Polling that ends with the grant also ends the request for help. A check that finds
    // the permission granted without polling (an action failed for want of it, yet the
    // system says it is there) leaves the panel open: the user asked for it.
    if (!missing.value && poll) {
      clearInterval(poll)
      poll = undefined
      recoveryRequested.value = false
    }
  }

  /** Asks the system for the permission (macOS shows its prompt), then checks again. */
  async function request() {
    if (requesting.value) return
    requesting.value = true
    try {
      await invoke('request_input_permission')
    } catch (e) {
      console.error('request_input_permission failed:', e)
    } finally {
      requesting.value = false
    }
    await check()
  }

  function openSettings() {
    invoke('open_accessibility_settings').catch((e) => console.error('open_accessibility_settings failed:', e))
  }

  function requestRecovery() {
    recoveryRequested.value = true
    void check()
  }

  function stop() {
    clearInterval(poll)
    poll = undefined
  }

  return { diagnostics, trusted, loaded, recoveryRequested, missing, showRecovery, requesting, check, requestRecovery, request, openSettings, stop }
})
