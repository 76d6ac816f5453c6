// The network settings' draft and its save-and-restart. The draft outlives the dialog;
// the saved settings and the listener's state are the frame store's.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { bridge, invoke } from '../bridge'
import { t, translateError } from '../i18n'
import { checkDraft, hasPendingChanges, portNumber, type NetworkDraft } from '../lib/networkDraft'
import { useFrameStore, type ServerConfig } from './frame'
import { useToastStore } from './toasts'

const RESTART_DELAY_MS = 450
const RESTART_TIMEOUT_MS = 5000

export const useNetworkStore = defineStore('network', () => {
  const frame = useFrameStore()
  const draft = ref<NetworkDraft>({ wsPort: '8089', webPort: '8090', webEnabled: false })
  const saving = ref(false)
  const waitingRestart = ref(false)
  const restartFailed = ref(false)
  const saveError = ref('')
  const restartMessage = ref('')
  const loaded = ref(false)

  /** Takes the saved settings as the draft, once. */
  function load() {
    if (loaded.value) return
    loaded.value = true
    resetDraft(frame.serverConfig)
  }

  function resetDraft(c: ServerConfig) {
    draft.value = { wsPort: String(c.wsPort), webPort: String(c.webPort), webEnabled: c.webEnabled }
  }

  const error = computed(() => checkDraft(draft.value, t))
  const pending = computed(() => hasPendingChanges(draft.value, frame.serverConfig, frame.wsBindError ? null : frame.runningPort))
  /** The device port could not be opened and the draft still holds it: saving would only try it again. */
  const failedPort = computed(() => {
    const failure = frame.wsBindError
    return failure && portNumber(draft.value.wsPort) === failure.port ? failure : null
  })
  /** Typed but unsaved port changes: phones could not reach us with the pairing code. */
  const draftPending = computed(() => loaded.value && pending.value)
  const canSave = computed(() => !saving.value && !waitingRestart.value && !error.value && pending.value)

  async function save() {
    saveError.value = ''
    if (error.value) return
    if (!bridge()) {
      saveError.value = t('serverConfig.desktopOnly')
      return
    }
    const config: ServerConfig = { wsPort: portNumber(draft.value.wsPort)!, webEnabled: draft.value.webEnabled, webPort: portNumber(draft.value.webPort)! }
    saving.value = true
    try {
      await invoke('save_server_config', { config })
    } catch (e) {
      saveError.value = t('serverConfig.saveFailed', { error: translateError(e) })
      useToastStore().show('error', saveError.value)
      return
    } finally {
      saving.value = false
    }
    frame.serverConfig = { ...config }
    waitingRestart.value = true
    restartFailed.value = false
    restartMessage.value = t('serverConfig.savedRestarting')
    await new Promise((r) => setTimeout(r, RESTART_DELAY_MS))
    try {
      await Promise.race([
        bridge()!.process.restart(),
        new Promise((_, reject) => setTimeout(() => reject(new Error('Restart IPC timed out after 5 seconds')), RESTART_TIMEOUT_MS)),
      ])
    } catch (e) {
      restartFailed.value = true
      restartMessage.value = t('serverConfig.savedNoRestart', { error: translateError(e) })
      useToastStore().show('error', restartMessage.value)
    }
  }

  function endWaiting() {
    waitingRestart.value = false
    restartFailed.value = false
  }

  return { draft, draftPending, saving, waitingRestart, restartFailed, saveError, restartMessage, error, pending, failedPort, canSave, load, save, endWaiting }
})
