// Phones that announced audio outputs, for relay buttons. Set up once inside the shell.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { inShell, invoke, listen } from '../bridge'

export interface AudioOutputsReport {
  clientId: string
  deviceName: string
  outputs: { id: string; name: string }[]
  current?: { id: string; name: string }
  status?: 'off' | 'connecting' | 'playing' | 'paused' | 'error'
  canSelect?: boolean
  canShowPicker?: boolean
  volume?: number
  volumeSync?: boolean
  boost?: boolean
}

function clean(list: unknown): AudioOutputsReport[] {
  if (!Array.isArray(list)) return []
  return list
    .filter((r) => r && typeof r.clientId === 'string' && Array.isArray(r.outputs))
    .sort((a, b) => String(a.deviceName ?? '').localeCompare(String(b.deviceName ?? '')))
}

export const useAudioOutputsStore = defineStore('audioOutputs', () => {
  const phones = ref<AudioOutputsReport[]>([])
  const pcVolumeSupported = ref(false)
  let started = false
  let stop: (() => void) | undefined

  async function setup() {
    if (started || !inShell()) return
    started = true
    stop = listen('audio-outputs-changed', (p) => (phones.value = clean(p)))
    try {
      phones.value = clean(await invoke('get_audio_outputs'))
    } catch {
      /* events keep it current */
    }
    try {
      pcVolumeSupported.value = !!(await invoke<boolean>('pc_volume_supported'))
    } catch {
      pcVolumeSupported.value = false
    }
  }

  function teardown() {
    stop?.()
    started = false
  }

  /** The output name a relay tile shows: the playing phone's, else the first phone's. */
  function shownOutputName(): string | undefined {
    const phone = phones.value.find((p) => p.status === 'playing') ?? phones.value[0]
    return phone?.current?.name
  }

  return { phones, pcVolumeSupported, setup, teardown, shownOutputName }
})
