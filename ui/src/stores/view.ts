// State of the editor view that is not part of the document: the selection, the copied
// button, whether a shortcut is being recorded, the page tab under a dragged tile, the open
// dialogs.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Button } from '../layout/types'

export const useViewStore = defineStore('view', () => {
  const selectedId = ref<string | null>(null)
  const copied = ref<Button | null>(null)
  const recording = ref(false)
  const dropPage = ref<number | null>(null)
  const settingsOpen = ref(false)
  const pairingOpen = ref(false)
  return { selectedId, copied, recording, dropPage, settingsOpen, pairingOpen }
})
