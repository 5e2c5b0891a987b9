// A listing as the native side packs it for the trip (a quarter of the text of its records, so a
// folder of 20,000 entries reaches the page and is parsed in a fraction of the time):
//
//   [folder, texts, values]   values: nine per entry, in order
//     name, path, flags, symlink_target, size, modified, permissions, owner, group
//
// `path` is 0 where it is the folder and the name joined by the native rule (a "/" between them
// unless the folder ends with one), else the path itself; `flags` is 1 for a folder plus 2 for a
// link; `owner` and `group` are indexes into `texts`, or null. Unpacked, it is the command's own
// answer, [folder, entries], each entry the very record the command writes, keys in its order.

export interface ListedRecord {
  name: string
  path: string
  is_dir: boolean
  is_symlink: boolean
  symlink_target: string | null
  size: number
  modified: number
  permissions: number
  owner: string | null
  group: string | null
}

export type PackedListing = [string, string[], unknown[]]

const VALUES_PER_ENTRY = 9

export function unpackListing(packed: PackedListing): [string, ListedRecord[]] {
  const [folder, texts, values] = packed
  const base = folder.endsWith('/') ? folder : folder + '/'
  const count = Math.floor(values.length / VALUES_PER_ENTRY)
  const entries = new Array<ListedRecord>(count)
  for (let i = 0, at = 0; i < count; i++, at += VALUES_PER_ENTRY) {
    const name = values[at] as string
    const path = values[at + 1]
    const flags = values[at + 2] as number
    const owner = values[at + 7] as number | null
    const group = values[at + 8] as number | null
    entries[i] = {
      name,
      path: path === 0 ? base + name : (path as string),
      is_dir: (flags & 1) !== 0,
      is_symlink: (flags & 2) !== 0,
      symlink_target: values[at + 3] as string | null,
      size: values[at + 4] as number,
      modified: values[at + 5] as number,
      permissions: values[at + 6] as number,
      owner: owner === null ? null : texts[owner],
      group: group === null ? null : texts[group],
    }
  }
  return [folder, entries]
}
