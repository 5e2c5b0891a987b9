// What the preview makes of a file name: kind, header label and the type of in-memory bytes.
import { describe, expect, it } from 'vitest'
import { fileExtension, previewKind, previewLabel, previewMimeType, readsBytes, stepZoom } from './quickLook'

describe('preview kinds', () => {
  it.each([
    ['photo.PNG', 'image', 'PNG Image', 'image/png'],
    ['a.jpeg', 'image', 'JPEG Image', 'image/jpeg'],
    ['favicon.ico', 'image', 'ICO Image', 'image/x-icon'],
    ['pic.avif', 'image', 'AVIF Image', 'application/octet-stream'],
    ['logo.svg', 'svg', 'SVG Vector', 'image/svg+xml'],
    ['README.md', 'markdown', 'Markdown', 'application/octet-stream'],
    ['notes.mkd', 'markdown', 'Markdown', 'application/octet-stream'],
    ['data.geojson', 'json', 'JSON Data', 'application/octet-stream'],
    ['bundle.js.map', 'json', 'JSON Data', 'application/octet-stream'],
    ['song.mp3', 'audio', 'MP3 Audio', 'audio/mpeg'],
    ['voice.m4a', 'audio', 'M4A Audio', 'audio/mp4'],
    ['old.wma', 'audio', 'WMA Audio', 'application/octet-stream'],
    ['clip.webm', 'video', 'WEBM Video', 'video/webm'],
    ['movie.mkv', 'video', 'MKV Video', 'application/octet-stream'],
    ['paper.pdf', 'pdf', 'PDF Document', 'application/pdf'],
    ['main.rs', 'code', 'RS File', 'application/octet-stream'],
    ['.env', 'code', 'ENV File', 'application/octet-stream'],
    ['.bashrc', 'code', 'BASHRC File', 'application/octet-stream'],
    ['LICENSE', 'code', 'Source File', 'application/octet-stream'],
    ['Makefile', 'code', 'Source File', 'application/octet-stream'],
    ['dockerfile', 'code', 'Source File', 'application/octet-stream'],
    ['archive.tar.gz', 'binary', 'Binary File', 'application/octet-stream'],
    ['program', 'binary', 'Binary File', 'application/octet-stream'],
  ])('%s is %s, labelled %s, bytes typed %s', (name, kind, label, mime) => {
    expect(previewKind(name)).toBe(kind)
    expect(previewLabel(name)).toBe(label)
    expect(previewMimeType(name)).toBe(mime)
  })

  it('reads pictures, media and PDF as bytes and everything else (SVG included) as text', () => {
    expect(['image', 'audio', 'video', 'pdf'].every((k) => readsBytes(k as never))).toBe(true)
    expect(['svg', 'markdown', 'json', 'code', 'binary'].some((k) => readsBytes(k as never))).toBe(false)
  })

  it('takes the extension after the last dot, lower-cased', () => {
    expect([fileExtension('a.B.TXT'), fileExtension('noext'), fileExtension('trailing.')]).toEqual(['txt', '', ''])
  })

  it('zooms in quarter steps between 25 % and 400 %', () => {
    let zoom = 1
    for (let i = 0; i < 10; i++) zoom = stepZoom(zoom, -1)
    expect(zoom).toBe(0.25)
    for (let i = 0; i < 20; i++) zoom = stepZoom(zoom, 1)
    expect(zoom).toBe(4)
  })
})
