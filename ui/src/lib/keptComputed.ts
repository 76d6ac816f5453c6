// A computed value that keeps its previous result while a new one equals it, so what reads it
// (a render, another computed) runs again only when it really changed. Edits replace the whole
// layout document; lists derived from it (board names, button places) mostly stay the same.
import { computed, type ComputedRef } from 'vue'

export function keptComputed<T>(get: () => T, same: (a: T, b: T) => boolean): ComputedRef<T> {
  return computed<T>((before) => {
    const now = get()
    return before !== undefined && same(before, now) ? before : now
  })
}

/** Same length, and each entry has the same own fields with identical values. */
export function sameRows<T extends object>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false
  return a.every((x, i) => {
    const y = b[i] as Record<string, unknown>
    const xs = Object.keys(x)
    return xs.length === Object.keys(y).length && xs.every((k) => Object.is((x as Record<string, unknown>)[k], y[k]))
  })
}
