// Whether key synthesis is allowed, checked at start, on focus and after an action failed
// for want of it. The recovery panel itself belongs to the settings.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { inShell, invoke } from '../bridge'

export interface PermissionDiagnostics {
  trusted: boolean
  recommendedAction?: string
  [k: string]: unknown
}

const POLL_MS = 3000

export const usePermissionStore = defineStore('permission', () => {
  const diagnostics = ref<PermissionDiagnostics | null>(null)
  const trusted = ref(true)
  const loaded = ref(false)
  const recoveryRequested = ref(false)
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
    if (!missing.value) {
      clearInterval(poll)
      poll = undefined
      recoveryRequested.value = false
    }
  }

  function requestRecovery() {
    recoveryRequested.value = true
    void check()
  }

  function stop() {
    clearInterval(poll)
    poll = undefined
  }

  return { diagnostics, trusted, loaded, recoveryRequested, missing, showRecovery, check, requestRecovery, stop }
})
