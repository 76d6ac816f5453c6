// Keys the webview would act on by itself (reload, print, find, save, open, inspector).
// They are swallowed early; the page's own handlers still see the event.
export function isReservedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  const key = e.key.length === 1 ? e.key.toUpperCase() : e.key
  if (key === 'F5' || key === 'F7' || key === 'F12') return true
  if (!(e.ctrlKey || e.metaKey)) return false
  if (e.shiftKey && ['I', 'J', 'C'].includes(key)) return true
  return ['R', 'P', 'U', 'F', 'G', 'J', 'S', 'O'].includes(key)
}

export function isEditable(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false
  const tag = el.tagName
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable
}

export function installInputGuards() {
  document.addEventListener('contextmenu', (e) => {
    const el = e.target as HTMLElement | null
    if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return
    e.preventDefault()
  })
  // preventDefault only: propagation continues so the editor's Ctrl+S still saves.
  window.addEventListener(
    'keydown',
    (e) => {
      if (isReservedKey(e)) e.preventDefault()
    },
    { capture: true },
  )
}
