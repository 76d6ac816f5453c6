// The page draws the tooltips of its controls itself. The web view's own tooltip for a
// `title` stays up when a click on its control opens a dialog over it (the pointer has not
// moved, so nothing tells the view to take it down); this one goes away on any press, key,
// wheel or scroll, when the pointer leaves its control, and when its control is covered or
// removed. After a press it stays away until the pointer moves on to another control: the
// page often changes under a pointer that has not moved (a selection, a dialog), and that is
// no reason to show a tip again.
//
// The text is taken from the element's `title` when the pointer reaches it: the attribute is
// moved to `data-tip`, so the engine has nothing of its own to show.

const SHOW_AFTER_MS = 500
const GAP = 6
const MARGIN = 8
// How far the pointer must move from where it pressed before a tip may show again.
const MOVED_PX = 4

export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window
  const tip = doc.createElement('div')
  tip.className = 'page-tooltip'
  tip.setAttribute('role', 'tooltip')
  tip.hidden = true
  doc.body.append(tip)

  let target: HTMLElement | null = null
  let timer: ReturnType<typeof setTimeout> | undefined
  let pointer = { x: 0, y: 0 }
  // The last press: where, and on which control.
  let pressed: { el: HTMLElement | null; x: number; y: number } | null = null

  // Something changed in the document while a tip is up or about to be: a dialog over the
  // control, the control gone. Only watched then, so typing elsewhere pays nothing for it.
  const watcher = new MutationObserver(() => {
    if (!target) return
    const under = doc.elementFromPoint(pointer.x, pointer.y)
    if (!target.isConnected || !under || !target.contains(under)) leave()
  })

  function textOf(el: HTMLElement): string {
    const title = el.getAttribute('title')
    if (title !== null) {
      el.removeAttribute('title')
      if (title) el.dataset.tip = title
      else delete el.dataset.tip
      // An icon-only control keeps its name for assistive technology.
      if (title && !el.hasAttribute('aria-label') && !el.textContent?.trim()) el.setAttribute('aria-label', title)
    }
    return el.dataset.tip ?? ''
  }

  function suppressed(el: HTMLElement): boolean {
    if (!pressed) return false
    const still = Math.hypot(pointer.x - pressed.x, pointer.y - pressed.y) <= MOVED_PX
    if (still || pressed.el === el) return true
    pressed = null
    return false
  }

  function hide() {
    clearTimeout(timer)
    timer = undefined
    tip.hidden = true
    watcher.disconnect()
  }

  function leave() {
    hide()
    target = null
  }

  function place(el: HTMLElement) {
    const r = el.getBoundingClientRect()
    const w = tip.offsetWidth
    const h = tip.offsetHeight
    const left = Math.min(r.left + r.width / 2 - w / 2, win.innerWidth - w - MARGIN)
    const below = r.bottom + GAP
    const top = below + h + MARGIN <= win.innerHeight ? below : r.top - GAP - h
    tip.style.left = `${Math.max(MARGIN, left)}px`
    tip.style.top = `${Math.max(MARGIN, top)}px`
  }

  function show() {
    timer = undefined
    if (!target || suppressed(target)) return
    const text = textOf(target)
    if (!text) return
    tip.textContent = text
    tip.hidden = false
    place(target)
  }

  // Shown once the pointer rests on the control, as the engine's own would be.
  function schedule() {
    clearTimeout(timer)
    timer = setTimeout(show, SHOW_AFTER_MS)
    watcher.observe(doc.body, { childList: true, subtree: true })
  }

  const onOver = (e: PointerEvent) => {
    if (e.pointerType === 'touch') return
    pointer = { x: e.clientX, y: e.clientY }
    const el = (e.target as Element | null)?.closest?.<HTMLElement>('[title], [data-tip]') ?? null
    if (el === target) return
    hide()
    target = el
    if (el && textOf(el) && !suppressed(el)) schedule()
  }
  const onMove = (e: PointerEvent) => {
    if (e.pointerType === 'touch') return
    pointer = { x: e.clientX, y: e.clientY }
    if (!target) return
    // The view may have put a title back meanwhile (a changed text): take it again.
    if (target.hasAttribute('title')) textOf(target)
    if (tip.hidden && target.dataset.tip && !suppressed(target)) schedule()
  }
  const onOut = (e: PointerEvent) => {
    if (target && !(e.relatedTarget instanceof Node && target.contains(e.relatedTarget))) leave()
  }
  const onPress = () => {
    hide()
    pressed = { el: target, ...pointer }
  }
  const options = { capture: true, passive: true }
  const events: [string, EventListener][] = [
    ['pointerover', onOver as EventListener],
    ['pointermove', onMove as EventListener],
    ['pointerout', onOut as EventListener],
    ['pointerdown', onPress],
    ['keydown', onPress],
    ['wheel', onPress],
    ['scroll', onPress],
  ]
  for (const [type, handler] of events) doc.addEventListener(type, handler, options)
  win.addEventListener('blur', leave)

  return () => {
    leave()
    for (const [type, handler] of events) doc.removeEventListener(type, handler, options)
    win.removeEventListener('blur', leave)
    tip.remove()
  }
}
