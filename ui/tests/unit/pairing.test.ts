// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import jsQR from 'jsqr'
import { qrSvg } from '../../src/lib/qr'
import { useFrameStore } from '../../src/stores/frame'
import { bindFailureLines } from '../../src/lib/bindFailure'

/** Draws the SVG's squares into pixels (4 per module) and reads the code back. */
function decode(svg: string): string | null {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml')
  const box = Number(doc.documentElement.getAttribute('viewBox')!.split(' ')[2])
  const scale = 4
  const side = box * scale
  const px = new Uint8ClampedArray(side * side * 4).fill(255)
  for (const r of doc.querySelectorAll('g rect')) {
    const x0 = Number(r.getAttribute('x')) * scale
    const y0 = Number(r.getAttribute('y')) * scale
    for (let y = y0; y < y0 + scale; y++)
      for (let x = x0; x < x0 + scale; x++) px.fill(0, (y * side + x) * 4, (y * side + x) * 4 + 3)
  }
  return jsQR(px, side, side)?.data ?? null
}

describe('pairing payload and code', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it.each([
    ['192.168.1.5', 8089, 'ostrel://connect?v=1&host=192.168.1.5&wsPort=8089'],
    ['fe80::1%eth0', 9000, 'ostrel://connect?v=1&host=fe80%3A%3A1%25eth0&wsPort=9000'],
  ])('%s on port %i gives %s, and the code reads back as it', (ip, port, payload) => {
    const frame = useFrameStore()
    frame.setAddress(ip)
    frame.serverReady({ port })
    expect(frame.pairingPayload).toBe(payload)
    const svg = qrSvg(payload)
    expect(svg).toContain('role="img"')
    expect(svg).toContain('aria-label="QR code"')
    expect(decode(svg)).toBe(payload)
  })

  it('has no payload and no image without an address or after a failed bind', () => {
    const frame = useFrameStore()
    frame.setAddress(null)
    expect(frame.pairingPayload).toBe('')
    frame.setAddress('10.0.0.2')
    frame.serverError({ port: 8089, error: 'Address in use' })
    expect(frame.pairingPayload).toBe('')
    expect(qrSvg(frame.pairingPayload)).toBe('')
  })

  it('draws a quiet zone of four modules around the code', () => {
    const svg = qrSvg('ostrel://connect?v=1&host=1.2.3.4&wsPort=1')
    const size = Number(/viewBox="0 0 (\d+)/.exec(svg)![1]) - 8
    const xs = [...svg.matchAll(/<rect x="(\d+)" y="(\d+)" width="1"/g)].map((m) => [Number(m[1]), Number(m[2])])
    expect(Math.min(...xs.flat())).toBe(4)
    expect(Math.max(...xs.flat())).toBe(size + 3)
  })

  // What the core sends is read, not trusted: a failure stays a failure whatever its shape.
  it.each([
    ['as the core sends it', { port: 9000, error: 'Failed to bind WebSocket TCP port 9000: Address already in use (os error 98)' }, 9000, 'qr.portInUse'],
    ['a port that is no port', { port: 'x', error: 'Failed to bind WebSocket TCP port 8089: Permission denied (os error 13)' }, 8089, 'qr.portDenied'],
    ['a port out of range', { port: 70000, error: 'boom' }, 8089, 'qr.portOtherReason boom'],
    ['no error text', { port: 9000, error: 42 }, 9000, null],
    ['no payload', null, 8089, null],
    ['a text payload', 'in use', 8089, null],
  ])('a bind error %s still says which port failed', (_n, payload, port, reason) => {
    const frame = useFrameStore()
    frame.setAddress('10.0.0.2')
    frame.serverError(payload)
    expect(frame.online).toBe(false)
    expect(frame.pairingPayload).toBe('')
    const tr = (k: string, v?: Record<string, unknown>) => [k, ...Object.values(v ?? {})].join(' ')
    const lines = bindFailureLines(frame.wsBindError!, tr)
    expect(lines[0]).toBe(`settings.checkServerFail ${port}`)
    expect(lines.slice(1, -1)).toEqual(reason ? [reason] : [])
    expect(lines.at(-1)).toBe('qr.portWhere settings.title → Network')
  })
})
