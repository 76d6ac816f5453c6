// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { DEVICE_MESSAGE_EVENT, useConnectionStore } from '../../src/stores/connection'

class FakeSocket {
  static all: FakeSocket[] = []
  sent: string[] = []
  onopen: (() => void) | null = null
  onclose: (() => void) | null = null
  onerror: (() => void) | null = null
  onmessage: ((e: { data: string }) => void) | null = null
  constructor(public url: string) {
    FakeSocket.all.push(this)
  }
  send(text: string) {
    this.sent.push(text)
  }
  close() {}
}

beforeEach(() => {
  vi.useFakeTimers()
  FakeSocket.all = []
  vi.stubGlobal('WebSocket', FakeSocket)
  localStorage.clear()
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the page device connection', () => {
  it('is an error without an address, and stays disconnected until asked', () => {
    const c = useConnectionStore()
    expect(c.status).toBe('disconnected')
    c.connect('')
    expect(c.status).toBe('error')
    expect(FakeSocket.all).toHaveLength(0)
  })

  it('answers ping, hands other messages on, and only sends while connected', () => {
    const c = useConnectionStore()
    c.send('sync_layout', {})
    c.connect('10.0.0.2', '9000')
    const ws = FakeSocket.all[0]
    expect(ws.url).toBe('ws://10.0.0.2:9000')
    expect(localStorage.getItem('server_ip')).toBe('10.0.0.2')
    ws.onopen!()
    expect(c.status).toBe('connected')
    const seen: unknown[] = []
    window.addEventListener(DEVICE_MESSAGE_EVENT, (e) => seen.push((e as CustomEvent).detail))
    ws.onmessage!({ data: JSON.stringify({ type: 'ping' }) })
    ws.onmessage!({ data: JSON.stringify({ type: 'pong' }) })
    ws.onmessage!({ data: JSON.stringify({ type: 'metric_update', payload: { cpu_percent: 5 } }) })
    expect(ws.sent.map((s) => JSON.parse(s).type)).toEqual(['pong'])
    expect(seen).toEqual([{ type: 'metric_update', payload: { cpu_percent: 5 } }])
  })

  it('reconnects when the heartbeat goes unanswered, and gives up after three tries', () => {
    const c = useConnectionStore()
    c.connect('10.0.0.2')
    FakeSocket.all[0].onopen!()
    vi.advanceTimersByTime(5000) // first ping
    expect(JSON.parse(FakeSocket.all[0].sent[0]).type).toBe('ping')
    vi.advanceTimersByTime(5000) // nothing heard since: a new socket
    expect(FakeSocket.all).toHaveLength(2)
    for (let i = 0; i < 4; i++) {
      FakeSocket.all.at(-1)!.onclose!()
      vi.advanceTimersByTime(30000)
    }
    expect(c.status).toBe('error')
    expect(FakeSocket.all).toHaveLength(5)
  })
})
