// One notice at a time for the toast line; a new one replaces the last.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export interface Toast {
  kind: 'info' | 'error'
  message: string
  time: number
}

export const useToastStore = defineStore('toasts', () => {
  const last = ref<Toast | null>(null)

  function show(kind: Toast['kind'], message: string) {
    last.value = { kind, message, time: Date.now() }
  }
  function clear() {
    last.value = null
  }

  return { last, show, clear }
})
