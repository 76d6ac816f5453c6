// A window event listener that lives as long as the component using it.
import { onBeforeUnmount, onMounted } from 'vue'

export function useWindowListener<K extends keyof WindowEventMap>(type: K, handler: (e: WindowEventMap[K]) => void): void
export function useWindowListener(type: string, handler: (e: Event) => void): void
export function useWindowListener(type: string, handler: (e: Event) => void) {
  onMounted(() => window.addEventListener(type, handler))
  onBeforeUnmount(() => window.removeEventListener(type, handler))
}
