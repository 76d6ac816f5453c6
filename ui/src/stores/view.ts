// State of the editor view that is not part of the document: the selection, the copied
// button, whether a shortcut is being recorded, the page tab under a dragged tile.
import { reactive } from 'vue'
import type { Button } from '../layout/types'

export const view = reactive({
  selectedId: null as string | null,
  copied: null as Button | null,
  recording: false,
  dropPage: null as number | null,
  settingsOpen: false,
  pairingOpen: false,
})
