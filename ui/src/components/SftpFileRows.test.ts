// The virtual file table: only the rows in view (plus an overscan) are in the DOM, and whatever part
// of a large folder is in view shows the right entries, selection marks, badges and names, also after
// scrolling away and back.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import SftpFileRows, { type RowEntry } from './SftpFileRows.vue'

const entry = (i: number): RowEntry => ({
  name: i === 7 ? 'tab\there' : `file ${String(i).padStart(5, '0')}.txt`,
  path: `/srv/big/${i}`,
  is_dir: i % 1000 === 0,
  is_symlink: false,
  symlink_target: null,
  size: i * 1024,
  modified: 0,
  permissions: 0o100640,
  owner: 'ana',
  group: 'staff',
})

const ROWS = Array.from({ length: 20_000 }, (_, i) => entry(i))

function mountRows(selected: ReadonlySet<string>, extra: Record<string, unknown> = {}) {
  return mount(SftpFileRows, {
    props: {
      idPrefix: 'remote',
      columns: 'remote',
      rows: ROWS,
      canNavigateUp: true,
      isParentSelected: false,
      selectedPaths: selected,
      sortBy: 'name',
      sortOrder: 'asc',
      searchQuery: '',
      rowStyle: (e: RowEntry) => (selected.has(e.path) ? { backgroundColor: 'red' } : {}),
      parentStyle: {},
      gitStatus: (e: RowEntry) => (e.path === '/srv/big/10001' ? 'modified' : null),
      dirSizes: { '/srv/big/10000': 2048 },
      rowPaddingClass: '',
      cellPaddingClass: '',
      fontFamily: 'monospace',
      fontSize: 13,
      rowHeight: 20,
      ...extra,
    },
  })
}

type Wrapper = ReturnType<typeof mountRows>

function shown(wrapper: Wrapper) {
  return wrapper.findAll('[data-row="entry"]').map((row) => ({
    id: row.attributes('id'),
    path: row.attributes('data-path'),
    name: row.find('[data-cell="name"]').attributes('title'),
    text: row.find('[data-entry-name]').text(),
    size: row.find('[data-cell="size"]').text(),
    selected: row.attributes('data-selected') === 'true',
    badge: row.find('[data-cell="name"] [title^="Git:"]').exists() ? row.find('[data-cell="name"] [title^="Git:"]').text() : null,
    top: row.attributes('style')?.match(/top: (\d+)px/)?.[1],
  }))
}

async function scrollTo(wrapper: Wrapper, index: number) {
  ;(wrapper.vm as unknown as { scrollToRow(i: number): void }).scrollToRow(index)
  await nextTick()
}

describe('the virtual file table', () => {
  it('draws only the rows in view, each with its own entry, wherever it is scrolled', async () => {
    const selected = new Set(['/srv/big/10002'])
    const wrapper = mountRows(selected)
    const first = shown(wrapper)
    expect(first.length).toBeGreaterThan(10)
    expect(first.length).toBeLessThan(100)
    expect(first[0]).toMatchObject({ id: 'remote-row-0', path: '/srv/big/0', top: '20' })
    expect(first[7].text).toBe('tab⇥here')
    expect(first[7].name).toBe('tab\there')

    await scrollTo(wrapper, 10_000)
    const middle = shown(wrapper)
    const at = (i: number) => middle.find((r) => r.id === `remote-row-${i}`)!
    expect(middle.length).toBeLessThan(100)
    for (const row of middle) {
      const i = Number(row.id!.slice('remote-row-'.length))
      expect(row).toMatchObject({ path: `/srv/big/${i}`, name: ROWS[i].name, top: String((i + 1) * 20) })
    }
    expect(at(10_000)).toMatchObject({ size: '2 KB', selected: false, badge: null })
    expect(at(10_001)).toMatchObject({ size: '9.8 MB', badge: 'M' })
    expect(at(10_002)).toMatchObject({ selected: true })
    expect(middle.filter((r) => r.selected)).toHaveLength(1)

    await scrollTo(wrapper, 0)
    expect(shown(wrapper).slice(0, first.length)).toEqual(first)
    await scrollTo(wrapper, 19_999)
    expect(shown(wrapper).at(-1)).toMatchObject({ id: 'remote-row-19999', path: '/srv/big/19999', top: '400000' })
  })

  it('marks the filter text in the names in view and follows a new selection', async () => {
    const wrapper = mountRows(new Set(), { searchQuery: 'E 0001' })
    const marked = wrapper.findAll('[data-row="entry"] [data-entry-name] .bg-yellow-400\\/30').map((m) => m.text())
    expect(marked.length).toBeGreaterThan(0)
    expect(new Set(marked)).toEqual(new Set(['e 0001']))
    const selected = new Set(['/srv/big/3'])
    await wrapper.setProps({ selectedPaths: selected, rowStyle: () => ({}) })
    expect(shown(wrapper).filter((r) => r.selected).map((r) => r.path)).toEqual(['/srv/big/3'])
  })

  it('shows another folder from its first row, and keeps the offset while the same folder is listed again', async () => {
    const wrapper = mountRows(new Set(), { folder: '/srv/big' })
    await scrollTo(wrapper, 10_000)
    expect(shown(wrapper).some((r) => r.id === 'remote-row-10000')).toBe(true)

    // A refresh of the same folder: the rows stay where the user left them.
    await wrapper.setProps({ rows: ROWS.slice() })
    expect(shown(wrapper).some((r) => r.id === 'remote-row-10000')).toBe(true)

    // Another folder (here with the same number of entries): its top is shown.
    await wrapper.setProps({ folder: '/srv/other', rows: ROWS.map((e, i) => ({ ...e, path: `/srv/other/${i}` })) })
    const rows = shown(wrapper)
    expect(rows[0]).toMatchObject({ id: 'remote-row-0', path: '/srv/other/0', top: '20' })
    expect(rows.some((r) => r.id === 'remote-row-10000')).toBe(false)
  })
})
