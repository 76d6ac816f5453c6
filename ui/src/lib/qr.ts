// The pairing QR code as SVG: level M, a quiet zone of four modules, one square per dark
// module, no raster step.
import QRCode from 'qrcode'

export const QR_COLOR = '#020617'

/** The dark modules of the code for `text`, with its module count. */
export function qrModules(text: string): { size: number; dark: (x: number, y: number) => boolean } {
  const qr = QRCode.create(text, { errorCorrectionLevel: 'M' })
  const { size, data } = qr.modules
  return { size, dark: (x, y) => !!data[y * size + x] }
}

/** The SVG text of the code, or '' for an empty payload or a failure. */
export function qrSvg(text: string): string {
  if (!text) return ''
  try {
    const { size, dark } = qrModules(text)
    const box = size + 8
    const squares: string[] = []
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++) if (dark(x, y)) squares.push(`<rect x="${x + 4}" y="${y + 4}" width="1" height="1"/>`)
    return (
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${box} ${box}" role="img" aria-label="QR code" shape-rendering="crispEdges">` +
      `<rect width="${box}" height="${box}" fill="#ffffff"/><g fill="${QR_COLOR}">${squares.join('')}</g></svg>`
    )
  } catch (e) {
    console.error('Failed to create QR SVG: ' + (e instanceof Error ? e.message : String(e)))
    return ''
  }
}
