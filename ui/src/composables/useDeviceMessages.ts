// Messages of the page's own device connection (dormant in the desktop window).
import { translateError } from '../i18n'
import { DEVICE_MESSAGE_EVENT, useConnectionStore } from '../stores/connection'
import { useLayoutSyncStore } from '../stores/layoutSync'
import { useToastStore } from '../stores/toasts'
import { useWindowListener } from './useWindowListener'

export function useDeviceMessages() {
  const sync = useLayoutSyncStore()
  const connection = useConnectionStore()
  const toasts = useToastStore()

  useWindowListener(DEVICE_MESSAGE_EVENT, (e) => {
    const msg = (e as CustomEvent<{ type?: string; payload?: any }>).detail
    if (msg?.type === 'sync_layout') sync.applyRemoteLayout(msg.payload)
    else if (msg?.type === 'metric_update' && msg.payload && typeof msg.payload === 'object')
      connection.metrics = { ...connection.metrics, ...msg.payload }
    else if (msg?.type === 'toast' && msg.payload) {
      const p = msg.payload
      toasts.show(p.kind === 'error' ? 'error' : 'info', translateError(p.error ?? p.message ?? ''))
    }
  })
}
