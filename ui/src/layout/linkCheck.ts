// The link field's check: which message the typed address earns, or its normalised form.
export type LinkCheck =
  | { ok: true; url: string; host: string }
  | { ok: false; message: 'empty' | 'scheme' | 'missingHostname' | 'hasCredentials' | 'invalid' }

export function checkLink(text: string): LinkCheck {
  const v = text.trim()
  if (!v) return { ok: false, message: 'empty' }
  let u: URL
  try {
    u = new URL(v)
  } catch {
    return { ok: false, message: 'invalid' }
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return { ok: false, message: 'scheme' }
  if (!u.hostname) return { ok: false, message: 'missingHostname' }
  if (u.username || u.password) return { ok: false, message: 'hasCredentials' }
  return { ok: true, url: u.href, host: u.hostname }
}
