// What the page says when the device port could not be opened: the port, the reason in the
// user's words where the system's error is a common one, and where to choose another port.
import { FIXED } from '../i18n/fixed'

export interface BindFailure {
  port: number
  error: string
}

// The system's error numbers the core appends as "(os error N)".
const REASON_KEYS: Record<number, string> = {
  98: 'qr.portInUse', // EADDRINUSE
  13: 'qr.portDenied', // EACCES
}

/** The system's own reason: the error text after "…port N: ", else all of it. */
function systemReason(error: string): string {
  const m = /port \d+: (.+)$/s.exec(error)
  return (m ? m[1] : error).trim()
}

/** The sentences that name the failure: what failed, why, and where to change the port. */
export function bindFailureLines(failure: BindFailure, t: (key: string, values?: Record<string, unknown>) => string): string[] {
  const code = /\(os error (\d+)\)\s*$/.exec(failure.error)
  const key = code ? REASON_KEYS[Number(code[1])] : undefined
  const detail = systemReason(failure.error)
  const place = `${t('settings.title')} → ${FIXED.settingsGroups.network}`
  return [
    t('settings.checkServerFail', { port: failure.port }),
    key ? t(key) : detail ? t('qr.portOtherReason', { reason: detail }) : '',
    t('qr.portWhere', { place }),
  ].filter(Boolean)
}

/** A bind error as the core reports it, read without trusting its shape. */
export function readBindFailure(value: unknown, fallbackPort: number): BindFailure | null {
  if (!value || typeof value !== 'object') return null
  const v = value as Record<string, unknown>
  const port = typeof v.port === 'number' && Number.isInteger(v.port) && v.port > 0 && v.port < 65536 ? v.port : fallbackPort
  const error = typeof v.error === 'string' ? v.error.slice(0, 500) : ''
  return { port, error }
}
