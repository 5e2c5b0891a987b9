import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import SftpBreadcrumbBar from './SftpBreadcrumbBar.vue'
import FileIcon from './FileIcon.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

const bar = (path: string, pane: 'local' | 'remote' = 'remote') =>
  (wrapper = mount(SftpBreadcrumbBar, { props: { path, pane }, attachTo: document.body }))

describe('SftpBreadcrumbBar', () => {
  it('draws the segments with no separator after the root, and a click on one jumps there', async () => {
    const w = bar('/home/user/docs')
    expect(w.find('[data-breadcrumb]').text().replace(/\s+/g, ' ').trim()).toBe('/home / user / docs')
    await w.find('[data-segment-path="/home"]').trigger('click')
    await w.find('[data-segment-path="/home/user/docs"]').trigger('click')
    expect(w.emitted('navigate-to')).toEqual([['/home']])
    expect(w.find('[data-segment-path="/home"]').attributes('title')).toBe('Jump to: /home')
    expect(w.find('[data-segment-path="/home/user/docs"]').attributes('title')).toBe('Current folder: /home/user/docs')
  })

  it.each<[string, string, string[][]]>([
    ['a typed path with blanks around it goes to the trimmed path', '  /var/log  ', [['/var/log']]],
    ['an unchanged path only leaves editing', '/srv', []],
    ['an empty text only leaves editing', '   ', []],
  ])('%s', async (_name, typed, emitted) => {
    const w = bar('/srv')
    await w.find('[data-breadcrumb-edit]').trigger('click')
    const input = w.find('[data-breadcrumb-input]')
    expect(document.activeElement).toBe(input.element)
    await input.setValue(typed)
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.emitted('navigate-to') ?? []).toEqual(emitted)
    expect(w.find('[data-breadcrumb-input]').exists()).toBe(false)
  })

  it('Escape restores the path and a name is drawn as text', async () => {
    const w = bar('/srv/<b>x</b>')
    expect(w.find('b').exists()).toBe(false)
    await w.find('[data-breadcrumb-edit]').trigger('click')
    const input = w.find('[data-breadcrumb-input]')
    await input.setValue('/elsewhere')
    await input.trigger('keydown', { key: 'Escape' })
    expect(w.emitted('navigate-to')).toBeUndefined()
    await w.find('[data-breadcrumb-edit]').trigger('click')
    expect((w.find('[data-breadcrumb-input]').element as HTMLInputElement).value).toBe('/srv/<b>x</b>')
  })
})

describe('FileIcon', () => {
  it.each<[string, boolean, boolean, string]>([
    ['Dockerfile', false, false, 'docker'],
    ['src', true, true, 'folder-src-open'],
    ['unknown.zzz', false, false, 'file'],
  ])('%s (folder %s, open %s) draws %s', (name, isDir, isOpen, id) => {
    wrapper = mount(FileIcon, { props: { name, isDir, isOpen, size: 20 } })
    const svg = wrapper.find('svg')
    expect(svg.attributes('data-icon')).toBe(id)
    expect(svg.attributes('width')).toBe('20')
    expect(svg.findAll('path').length).toBeGreaterThan(0)
  })
})
