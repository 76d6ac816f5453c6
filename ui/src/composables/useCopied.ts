// A copy to the clipboard whose outcome shows for 1.5 s beside the button that made it.
// `tag` names that button when one component has several.
import { onBeforeUnmount, ref } from 'vue'

export function useCopied(ms = 1500) {
  const state = ref<'' | 'ok' | 'fail'>('')
  const tag = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined

  async function copy(text: string, which = '') {
    try {
      await navigator.clipboard.writeText(text)
      state.value = 'ok'
    } catch {
      state.value = 'fail'
    }
    tag.value = which
    clearTimeout(timer)
    timer = setTimeout(() => (state.value = ''), ms)
  }

  onBeforeUnmount(() => clearTimeout(timer))
  return { state, tag, copy }
}
