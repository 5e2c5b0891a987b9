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
//
// A large folder comes in parts while the native side still reads it: each part is packed the same
// way, its entries in the order the server sent them, and the answer that ends it is
//
//   [folder, texts, values, order, targets]
//
// the entries not sent yet, then order[k] = where the k-th entry shown is in the order read, and
// targets [index, target, ...] the link targets of entries that went in parts (read after them).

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

export type PackedListing = [string, string[], unknown[]] | [string, string[], unknown[], number[], unknown[]]

const VALUES_PER_ENTRY = 9

// The entries of a listing or of one part, in the order they were packed.
export function unpackEntries(packed: PackedListing): ListedRecord[] {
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
  return entries
}

// The command's answer from its packed form and the entries of the parts that went ahead of it.
export function unpackListing(packed: PackedListing, ahead: ListedRecord[] = []): [string, ListedRecord[]] {
  const folder = packed[0]
  const rest = unpackEntries(packed)
  if (packed.length === 3) return [folder, ahead.length === 0 ? rest : ahead.concat(rest)]
  const all = ahead.concat(rest)
  const [, , , order, targets] = packed
  for (let i = 0; i + 1 < targets.length; i += 2) all[targets[i] as number].symlink_target = targets[i + 1] as string
  const entries = new Array<ListedRecord>(order.length)
  for (let k = 0; k < order.length; k++) entries[k] = all[order[k]]
  return [folder, entries]
}
