// Which section of a scrolling column is "in view": the last one whose top has come within
// a margin of the column's top, the first one before any has.

/** `tops` are the sections' tops relative to the column's top, in document order. */
export function sectionInView(tops: readonly number[], margin = 80): number {
  let found = 0
  tops.forEach((top, i) => {
    if (top <= margin) found = i
  })
  return found
}
