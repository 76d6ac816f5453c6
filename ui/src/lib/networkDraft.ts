// The network settings as typed: which message a draft earns and whether it differs from
// what runs and is saved.
import type { ServerConfig } from '../stores/frame'

export interface NetworkDraft {
  wsPort: string
  webPort: string
  webEnabled: boolean
}

type Translate = (key: string, values?: Record<string, unknown>) => string

/** A port's number, or null when the trimmed text is not digits only. */
export const portNumber = (text: string): number | null => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : null)

function checkPort(text: string, labelKey: string, t: Translate): string | null {
  const n = portNumber(text)
  if (n === null) return t('serverConfig.portMustBeInt', { label: t(labelKey) })
  if (n < 1024 || n > 65535) return t('serverConfig.portOutOfRange', { label: t(labelKey) })
  return null
}

/** The first problem of a draft: the WebSocket port, then the web port, then equal ports. */
export function checkDraft(d: NetworkDraft, t: Translate): string | null {
  const ws = checkPort(d.wsPort, 'serverConfig.wsPortLabel', t)
  if (ws) return ws
  const web = checkPort(d.webPort, 'serverConfig.webPortLabel', t)
  if (web) return web
  if (d.webEnabled && portNumber(d.wsPort) === portNumber(d.webPort)) return t('serverConfig.portsMustDiffer')
  return null
}

/** Whether saving would change anything: the running port (none while down) or the saved web settings. */
export function hasPendingChanges(d: NetworkDraft, saved: ServerConfig | null, runningPort: number | null): boolean {
  const ws = portNumber(d.wsPort)
  const web = portNumber(d.webPort)
  return ws === null || ws !== runningPort || d.webEnabled !== (saved?.webEnabled ?? false) || web === null || web !== saved?.webPort
}
