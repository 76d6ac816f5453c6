// The page's two stored copies of the layout: the saved one (what the core last stored)
// and the draft that exists while there are unsaved changes.
import { KEYS, storage } from '../lib/storage'
import type { LayoutDoc } from './types'

/** The stored JSON, undefined when absent; throws when it does not parse. */
function read(key: string): unknown {
  const text = storage.get(key)
  if (text === null) return undefined
  return JSON.parse(text)
}

export const savedCopy = {
  read: () => read(KEYS.layout),
  text: () => storage.get(KEYS.layout),
  write: (doc: unknown) => storage.set(KEYS.layout, JSON.stringify(doc)),
  /** Puts back a text read earlier with `text()`. */
  restore: (text: string) => storage.set(KEYS.layout, text),
}

export const draft = {
  read: () => read(KEYS.layoutDraft),
  write: (doc: unknown) => storage.set(KEYS.layoutDraft, JSON.stringify(doc)),
  remove: () => storage.remove(KEYS.layoutDraft),
}

/** Writes the document where it belongs: the draft while unsaved, else the saved copy. */
export function persist(doc: LayoutDoc, dirty: boolean) {
  if (dirty) draft.write(doc)
  else savedCopy.write(doc)
}
