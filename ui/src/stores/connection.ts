// The page's own device-protocol client. Nothing in the desktop window starts it, so it
// normally stays disconnected; the layout store only asks whether it is connected.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { KEYS, storage } from '../lib/storage'

export type ConnectionStatus = 'disconnected' | 'connecting' | 'connected' | 'error'

const CONNECT_TIMEOUT_MS = 8000
const PING_EVERY_MS = 5000
const RETRY_FAST_MS = 3000
const RETRY_SLOW_MS = 30000
const MAX_RETRIES = 3

/** Messages other than ping and pong reach the rest of the page as this window event. */
export const DEVICE_MESSAGE_EVENT = 'ostrel-device-message'

export const useConnectionStore = defineStore('connection', () => {
  const ip = ref(storage.get(KEYS.serverIp) ?? '')
  const port = ref(storage.get(KEYS.serverPort) ?? '8089')
  const status = ref<ConnectionStatus>('disconnected')
  /** The latest value of each live metric the companion sent. */
  const metrics = ref<Record<string, number>>({})

  let socket: WebSocket | null = null
  let connectTimer: ReturnType<typeof setTimeout> | undefined
  let pingTimer: ReturnType<typeof setInterval> | undefined
  let retryTimer: ReturnType<typeof setTimeout> | undefined
  let heardSinceLastPing = true
  let retries = 0
  let everConnected = false
  let userDisconnected = false
  let watchingOnline = false

  const endpoint = () => `${ip.value}:${port.value}`

  function clearTimers() {
    clearTimeout(connectTimer)
    clearInterval(pingTimer)
    clearTimeout(retryTimer)
  }

  function drop() {
    clearTimers()
    if (socket) {
      socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null
      try {
        socket.close()
      } catch {
        /* already closed */
      }
    }
    socket = null
  }

  function send(type: string, payload: unknown) {
    if (socket && status.value === 'connected') socket.send(JSON.stringify({ type, payload }))
  }

  function scheduleRetry() {
    if (userDisconnected) return
    if (retries >= MAX_RETRIES) {
      status.value = 'error'
      return
    }
    retries++
    const n = retries
    const slow = everConnected
    if (slow) console.log(`Silent auto-reconnect attempt ${n} to ${endpoint()} (30s interval)`)
    else console.log(`Auto-reconnect attempt ${n}/3 to ${endpoint()}`)
    retryTimer = setTimeout(() => open(), slow ? RETRY_SLOW_MS : RETRY_FAST_MS)
  }

  function onMessage(text: string) {
    heardSinceLastPing = true
    let msg: { type?: string; payload?: unknown }
    try {
      msg = JSON.parse(text)
    } catch {
      return
    }
    if (msg.type === 'ping') send('pong', null)
    else if (msg.type === 'pong') return
    else window.dispatchEvent(new CustomEvent(DEVICE_MESSAGE_EVENT, { detail: msg }))
  }

  function open() {
    drop()
    if (!ip.value) {
      status.value = 'error'
      return
    }
    if (typeof navigator !== 'undefined' && navigator.onLine === false) {
      status.value = 'disconnected'
      return
    }
    status.value = 'connecting'
    try {
      socket = new WebSocket(`ws://${endpoint()}`)
    } catch {
      status.value = 'error'
      return
    }
    connectTimer = setTimeout(() => {
      drop()
      scheduleRetry()
    }, CONNECT_TIMEOUT_MS)
    socket.onopen = () => {
      clearTimeout(connectTimer)
      status.value = 'connected'
      retries = 0
      everConnected = true
      heardSinceLastPing = true
      pingTimer = setInterval(() => {
        if (!heardSinceLastPing) {
          console.log('Heartbeat dead. Reconnecting...')
          open()
          return
        }
        heardSinceLastPing = false
        send('ping', null)
      }, PING_EVERY_MS)
    }
    socket.onmessage = (ev) => onMessage(String(ev.data))
    socket.onclose = () => {
      drop()
      status.value = 'disconnected'
      scheduleRetry()
    }
    socket.onerror = () => {
      /* the close that follows decides */
    }
  }

  function connect(address?: string, p?: string) {
    if (!watchingOnline && typeof window !== 'undefined') {
      watchingOnline = true
      window.addEventListener('online', () => {
        if (!userDisconnected && everConnected && status.value !== 'connected') connect()
      })
    }
    if (address !== undefined) {
      ip.value = address.trim()
      storage.set(KEYS.serverIp, ip.value)
    }
    if (p !== undefined) {
      port.value = p.trim() || '8089'
      storage.set(KEYS.serverPort, port.value)
    }
    userDisconnected = false
    retries = 0
    open()
  }

  function disconnect() {
    userDisconnected = true
    drop()
    status.value = 'disconnected'
  }

  return { ip, port, status, metrics, connect, disconnect, send }
})
