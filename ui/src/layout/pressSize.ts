// How much a phone's press of a button carries. A press is the whole button record, sent back
// as the phone got it; the companion ends the connection of a phone whose message holds more
// JSON values than it reads, so a button too large to press must be told in the editor.

/** The most JSON values the companion reads in one device message (each scalar, array and object counts one; keys do not). */
export const DEVICE_MESSAGE_VALUES = 10_000

/**
 * The most steps the editor adds to a macro. A step the editor writes holds at most 11 values
 * (the step, its type, the eight action texts of every type it was switched through, its wait);
 * the rest of a button, with a long press, a toggle's off action and any kind's settings, holds
 * under 100, and the press message 2 more. 500 steps make at most about 5,600 values, well
 * inside the bound even when a phone adds fields of its own; a macro of full steps stops
 * fitting at about 900.
 */
export const MAX_MACRO_STEPS = 500

/** The JSON values of the press message a phone sends for this button. */
export function pressValueCount(button: unknown): number {
  let count = 2 // the message object and its type; the button is counted below as its payload
  const pending: unknown[] = [button]
  while (pending.length) {
    const value = pending.pop()
    count++
    if (Array.isArray(value)) {
      for (const item of value) pending.push(item ?? null)
    } else if (value && typeof value === 'object') {
      for (const item of Object.values(value)) if (item !== undefined && typeof item !== 'function') pending.push(item)
    }
  }
  return count
}

/** Whether a phone can press this button without losing its connection. */
export const pressFits = (button: unknown): boolean => pressValueCount(button) <= DEVICE_MESSAGE_VALUES
