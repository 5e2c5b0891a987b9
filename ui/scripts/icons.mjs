// Draws the application icon and writes it as PNG files. The build emits "icons/32x32.png" and
// "icons/128x128.png" from here (vite.config.ts); `node scripts/icons.mjs <folder>` writes them to a
// folder for a look at the pictures.
//
// The picture: a rounded square with a blue-to-teal gradient, two light panes side by side (the
// dual-pane browser) and a transfer arrow from the left pane into the right one. Every shape is a
// signed distance field, so any size comes out anti-aliased from the same description.
import { deflateSync } from 'node:zlib'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const ICON_SIZES = [32, 128]

// ---- shapes, in unit coordinates (0..1, y down) --------------------------------------------------

function roundedBox(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r
  const qy = Math.abs(y - cy) - hh + r
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0))
  return outside + Math.min(Math.max(qx, qy), 0) - r
}

function segment(x, y, ax, ay, bx, by, halfWidth) {
  const px = x - ax
  const py = y - ay
  const dx = bx - ax
  const dy = by - ay
  const t = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)))
  return Math.hypot(px - dx * t, py - dy * t) - halfWidth
}

const mix = (a, b, t) => a + (b - a) * t

// Paint `src` (straight RGB, coverage `a`) over the premultiplied pixel `dst`.
function over(dst, rgb, a) {
  dst[0] = rgb[0] * a + dst[0] * (1 - a)
  dst[1] = rgb[1] * a + dst[1] * (1 - a)
  dst[2] = rgb[2] * a + dst[2] * (1 - a)
  dst[3] = a + dst[3] * (1 - a)
}

function shade(x, y, pixel) {
  const coverage = (d) => Math.max(0, Math.min(1, 0.5 - d / pixel))
  const out = [0, 0, 0, 0]

  const tile = coverage(roundedBox(x, y, 0.5, 0.5, 0.47, 0.47, 0.2))
  if (tile <= 0) return out
  const t = Math.max(0, Math.min(1, (x + y) / 2))
  over(out, [mix(37, 13, t), mix(99, 148, t), mix(235, 136, t)], tile)

  const paneColour = [241, 245, 249]
  over(out, paneColour, 0.92 * coverage(roundedBox(x, y, 0.3, 0.54, 0.15, 0.24, 0.05)))
  over(out, paneColour, 0.92 * coverage(roundedBox(x, y, 0.7, 0.54, 0.15, 0.24, 0.05)))

  // The arrow from the left pane to the right one, in the tile's dark blue.
  const arrow = [30, 64, 175]
  const w = Math.max(0.035, pixel * 0.9)
  const shaft = segment(x, y, 0.3, 0.54, 0.68, 0.54, w)
  const headUp = segment(x, y, 0.58, 0.44, 0.7, 0.54, w)
  const headDown = segment(x, y, 0.58, 0.64, 0.7, 0.54, w)
  over(out, arrow, coverage(Math.min(shaft, headUp, headDown)))

  // Title strips on both panes.
  over(out, [148, 163, 184], coverage(roundedBox(x, y, 0.3, 0.34, 0.1, 0.018, 0.018)))
  over(out, [148, 163, 184], coverage(roundedBox(x, y, 0.7, 0.34, 0.1, 0.018, 0.018)))

  return out
}

// RGBA, rows top to bottom, 4 bytes per pixel, alpha not premultiplied.
export function renderIcon(size) {
  const rgba = Buffer.alloc(size * size * 4)
  const samples = 4 // per axis: 16 samples per pixel
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const acc = [0, 0, 0, 0]
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const p = shade((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size, 1 / size)
          for (let i = 0; i < 4; i++) acc[i] += p[i]
        }
      }
      const n = samples * samples
      const alpha = acc[3] / n
      const o = (py * size + px) * 4
      for (let i = 0; i < 3; i++) rgba[o + i] = alpha > 0 ? Math.round(acc[i] / n / alpha) : 0
      rgba[o + 3] = Math.round(alpha * 255)
    }
  }
  return rgba
}

// ---- PNG ----------------------------------------------------------------------------------------

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8 // bits per channel
  header[9] = 6 // RGBA
  const stride = width * 4
  const raw = Buffer.alloc((stride + 1) * height)
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0 // filter: none
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// [file name under the build output, PNG bytes]
export function iconFiles() {
  return ICON_SIZES.map((size) => [`icons/${size}x${size}.png`, encodePng(size, size, renderIcon(size))])
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const folder = process.argv[2] ?? '.'
  for (const [name, png] of iconFiles()) {
    const path = join(folder, name)
    mkdirSync(join(path, '..'), { recursive: true })
    writeFileSync(path, png)
    console.log(`${path}: ${png.length} bytes`)
  }
}
