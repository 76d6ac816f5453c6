// A text field emptied by the user's own deletion leaves the engine's editor in a state in
// which the deletion and the next character typed each repaint the whole window (WebKitGTK,
// painting without a GPU: about 100 ms with a hundred tiles on the grid), whatever holds the
// field. A field whose value the page sets does not: the next character repaints only the
// field. So an emptied field gets its empty value set again, through a value the field keeps
// (a number field drops text that is not a number).

function emptiedByDeletion(e: Event): HTMLInputElement | HTMLTextAreaElement | null {
  if (!(e instanceof InputEvent) || !e.isTrusted || e.isComposing || !e.inputType.startsWith('delete')) return null
  const el = e.target
  if (!(el instanceof HTMLInputElement) && !(el instanceof HTMLTextAreaElement)) return null
  // A number field with a half-typed value ("-") reads as empty too: that text stays.
  if (el.value !== '' || el.validity.badInput) return null
  return el
}

export function installEmptiedFieldReset(doc: Document = document): () => void {
  const onInput = (e: Event) => {
    const el = emptiedByDeletion(e)
    if (!el) return
    el.value = '0'
    el.value = ''
  }
  // Capturing, so the page's own handlers already see the field as it will stay.
  doc.addEventListener('input', onInput, { capture: true })
  return () => doc.removeEventListener('input', onInput, { capture: true })
}
