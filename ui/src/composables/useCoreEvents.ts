// The core's events for as long as the component that uses this is mounted (inside the
// shell only).
import { onBeforeUnmount, onMounted } from 'vue'
import { inShell, listen } from '../bridge'
import { t } from '../i18n'
import { useBoardsStore } from '../stores/boards'
import { useFrameStore } from '../stores/frame'
import { useLayoutSyncStore } from '../stores/layoutSync'
import { usePermissionStore } from '../stores/permission'
import { useToastStore } from '../stores/toasts'
import { useViewStore } from '../stores/view'

export function useCoreEvents() {
  const frame = useFrameStore()
  const permission = usePermissionStore()
  const sync = useLayoutSyncStore()
  const boards = useBoardsStore()
  const toasts = useToastStore()
  const view = useViewStore()
  const unlisteners: (() => void)[] = []

  function subscribe() {
    const on = <T,>(event: string, cb: (p: T) => void) => unlisteners.push(listen<T>(event, cb))
    on<{ count?: number }>('client-count-changed', (p) => {
      if (typeof p?.count === 'number') frame.connectionCount = p.count
    })
    on<{ port?: number }>('server-ready', (p) => frame.serverReady(p))
    on('server-error', (p) => frame.serverError(p))
    on('server-web-ready', () => {
      frame.webReady = true
      frame.webBindError = null
    })
    on('server-web-error', (p: any) => {
      frame.webReady = false
      frame.webBindError = p ?? null
    })
    on<{ error?: string; message?: string }>('action-error', (p) => {
      const text = String(p?.error ?? p?.message ?? '')
      if (/accessibility/i.test(text)) permission.requestRecovery()
    })
    on<{ buttonId?: string; path?: string }>('sound-imported', (p) => {
      if (typeof p?.buttonId === 'string' && typeof p?.path === 'string') void sync.applyImportedSound(p.buttonId, p.path)
    })
    on<{ kind?: string; from?: string; name?: string }>('clip-received', (p) => {
      const from = p?.from || t('clip.phone')
      if (p?.kind === 'file') toasts.show('info', t('clip.receivedFile', { name: p.name ?? '', from }))
      else if (p?.kind === 'image') toasts.show('info', t('clip.receivedImage', { from }))
      else toasts.show('info', t('clip.receivedText', { from }))
    })
    on<string>('board-changed', (id) => {
      if (typeof id === 'string') void boards.setBoard(id)
    })
    on('lan-ip-changed', (ip) => frame.setAddress(ip))
    on('accent-changed', (color) => sync.applyRemoteAccent(color))
    on<string>('tray-open', (what) => {
      if (what === 'qr') view.pairingOpen = true
      else if (what === 'settings') view.settingsOpen = true
    })
  }

  onMounted(() => {
    if (inShell()) subscribe()
  })
  onBeforeUnmount(() => unlisteners.splice(0).forEach((stop) => stop()))
}
