// The page's reader of packed listings, against the text the native writer gives for a fixture
// listing (the native tests check the writer against the same two files), and through the bridge.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { createBridge, type ShellChannel, type ShellReceiver } from './index'
import { unpackListing, type PackedListing } from './packedListing'

const ASSETS = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/assets')
const asset = (name: string) => readFileSync(join(ASSETS, name), 'utf8').trimEnd()
const packedText = asset('packed_listing.txt')
const plainText = asset('packed_listing.plain.json')

describe('unpackListing', () => {
  it('gives the very records of the plain answer, keys in their order, every path exactly', () => {
    const unpacked = unpackListing(JSON.parse(packedText) as PackedListing)
    expect(JSON.stringify(unpacked)).toBe(JSON.stringify(JSON.parse(plainText)))
  })

  it.each<[string, string, unknown, string]>([
    ['a folder', '/srv', 0, '/srv/n'],
    ['the root', '/', 0, '/n'],
    ['a folder ending in a slash', '/srv/', 0, '/srv/n'],
    ['no folder', '', 0, '/n'],
    ['a path not joined', '/srv', '/elsewhere/n', '/elsewhere/n'],
  ])('the path of an entry in %s', (_, folder, path, expected) => {
    const [, [entry]] = unpackListing([folder, [], ['n', path, 0, null, 0, 0, 0, null, null]])
    expect(entry.path).toBe(expected)
  })

  it('an empty folder', () => {
    expect(unpackListing(['/e', [], []])).toEqual(['/e', []])
  })
})

const partsFixture = JSON.parse(asset('packed_listing_parts.json')) as { parts: string[]; answer: string; plain: string }

describe('the bridge', () => {
  const bridgeWith = () => {
    let receiver: ShellReceiver | undefined
    const channel: ShellChannel = { post: () => {}, connect: (r) => void (receiver = r) }
    return { bridge: createBridge(channel), deliver: (text: string) => receiver!.deliver(text) }
  }

  it('holds the parts of a large folder until its answer, and answers the records in the order shown', async () => {
    const { bridge, deliver } = bridgeWith()
    const call = bridge.invoke('sftp_list_remote', { sessionId: 's', path: '/srv' })
    const other = bridge.invoke('sftp_list_remote', { sessionId: 's', path: '/x' })
    for (const part of partsFixture.parts) deliver(`[[4,1,${part}]]`)
    deliver(`[[3,2,["/x",[],[]]]]`)
    await expect(other).resolves.toEqual(['/x', []])
    deliver(`[[3,1,${partsFixture.answer}]]`)
    await expect(call).resolves.toEqual(JSON.parse(partsFixture.plain))
  })

  it('drops the parts of a listing that failed, and a part for nobody', async () => {
    const { bridge, deliver } = bridgeWith()
    deliver(`[[4,7,${partsFixture.parts[0]}]]`)
    const failed = bridge.invoke('sftp_list_remote', { sessionId: 's', path: '/srv' })
    deliver(`[[4,1,${partsFixture.parts[0]}],[0,1,false,"Listing remote directory '/srv' timed out after 15s"]]`)
    await expect(failed).rejects.toBe("Listing remote directory '/srv' timed out after 15s")
    const again = bridge.invoke('sftp_list_remote', { sessionId: 's', path: '/srv' })
    for (const part of partsFixture.parts) deliver(`[[4,2,${part}]]`)
    deliver(`[[3,2,${partsFixture.answer}]]`)
    await expect(again).resolves.toEqual(JSON.parse(partsFixture.plain))
  })

  it('answers a packed listing with the unpacked one', async () => {
    let receiver: ShellReceiver | undefined
    const channel: ShellChannel = { post: () => {}, connect: (r) => void (receiver = r) }
    const bridge = createBridge(channel)
    const call = bridge.invoke('sftp_list_remote', { sessionId: 's', path: '/srv' })
    receiver!.deliver(`[[3,1,${packedText}]]`)
    await expect(call).resolves.toEqual(JSON.parse(plainText))
  })
})
