// What the window shows about the companion itself: version, listener state, address,
// device count and list. Filled from commands at start and kept current by core events.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { bridge, invoke } from '../bridge'
import { readBindFailure, type BindFailure } from '../lib/bindFailure'

export type BindError = BindFailure

export interface ClientInfo {
  conn: string
  ip: string
  connectedAt?: number
  name?: string
  platform?: string
  standby?: boolean
}

export interface ServerConfig {
  wsPort: number
  webEnabled: boolean
  webPort: number
}

export const NO_ADDRESS = '—'
export const DEFAULT_SERVER_CONFIG: ServerConfig = { wsPort: 8089, webEnabled: false, webPort: 8090 }

export const useFrameStore = defineStore('frame', () => {
  const version = ref('1.5.2')
  const identifier = ref('')
  const autostart = ref(false)
  const connectionCount = ref(0)
  const clients = ref<ClientInfo[]>([])
  const address = ref(NO_ADDRESS)
  const configuredPort = ref(8089)
  const runningPort = ref<number | null>(8089)
  const wsReady = ref(true)
  const wsBindError = ref<BindError | null>(null)
  const webReady = ref(false)
  const webBindError = ref<BindError | null>(null)
  const serverConfig = ref<ServerConfig>({ ...DEFAULT_SERVER_CONFIG })

  const isDev = computed(() => identifier.value.endsWith('.dev'))
  const online = computed(() => wsReady.value && !wsBindError.value)
  const endpointText = computed(() => (address.value === NO_ADDRESS ? NO_ADDRESS : `${address.value}:${configuredPort.value}`))
  /** What the pairing code carries; empty while phones could not reach us with it. */
  const pairingPayload = computed(() => {
    if (address.value === NO_ADDRESS || runningPort.value === null || !wsReady.value) return ''
    if (wsBindError.value || webBindError.value) return ''
    return `ostrel://connect?v=1&host=${encodeURIComponent(address.value)}&wsPort=${runningPort.value}`
  })

  function setAddress(ip: unknown) {
    address.value = typeof ip === 'string' && ip ? ip : NO_ADDRESS
  }

  function serverReady(p: { port?: number } | null | undefined) {
    wsReady.value = true
    runningPort.value = typeof p?.port === 'number' ? p.port : runningPort.value
    wsBindError.value = null
  }

  function serverError(p: unknown) {
    wsReady.value = false
    runningPort.value = null
    wsBindError.value = readBindFailure(p, configuredPort.value) ?? { port: configuredPort.value, error: '' }
  }

  /** The listener's state as `get_server_info` reports it. */
  function applyServerInfo(info: any) {
    setAddress(info.ip)
    configuredPort.value = info.configuredWsPort ?? info.port ?? 8089
    runningPort.value = info.runningWsPort ?? null
    wsReady.value = !!info.wsReady
    wsBindError.value = readBindFailure(info.wsBindError, configuredPort.value)
    webReady.value = !!info.webReady
    webBindError.value = info.webBindError ?? null
  }

  /** Reads the companion's state; outside the shell the defaults above stay. */
  async function load() {
    const b = bridge()
    if (!b) return
    try {
      version.value = await b.app.version()
      identifier.value = await b.app.identifier()
      autostart.value = await b.autostart.isEnabled().catch(() => false)
      connectionCount.value = (await invoke<number>('get_active_connection_count')) ?? 0
      const info = await invoke<any>('get_server_info')
      if (info) applyServerInfo(info)
      const cfg = await invoke<ServerConfig>('get_server_config')
      if (cfg) serverConfig.value = { ...cfg }
    } catch (e) {
      console.error('Failed initialization:', e)
      wsReady.value = true
      runningPort.value = configuredPort.value = 8089
      serverConfig.value = { ...DEFAULT_SERVER_CONFIG }
    }
  }

  async function loadClients() {
    try {
      const list = await invoke<ClientInfo[]>('get_clients')
      if (Array.isArray(list)) clients.value = list
    } catch {
      /* the list follows through events */
    }
  }

  return {
    version, identifier, autostart, connectionCount, clients, address, configuredPort, runningPort,
    wsReady, wsBindError, webReady, webBindError, serverConfig, isDev, online, endpointText, pairingPayload,
    setAddress, serverReady, serverError, applyServerInfo, load, loadClients,
  }
})
