import { describe, expect, it } from 'vitest'
import { EXTENSION_ICONS, FILE_NAME_ICONS, FOLDER_NAME_ICONS, distroIcon, fileIconId } from './fileIcons'

describe('fileIconId', () => {
  it.each<[string, boolean, boolean, string]>([
    ['Dockerfile', false, false, 'docker'],
    ['DOCKERFILE', false, false, 'docker'],
    ['  dockerfile  ', false, false, 'docker'],
    ['Dockerfile.dev', false, false, 'file'],
    ['app.D.TS', false, false, 'typescript-def'],
    ['site.tar.xz', false, false, 'zip'],
    ['backup.tar.bz2', false, false, 'zip'],
    ['notes.', false, false, 'file'],
    ['notes', false, false, 'file'],
    ['.env.local', false, false, 'env'],
    ['package-lock.json', false, false, 'package-json'],
    ['main.RS', false, false, 'rust'],
    ['photo.webp', false, false, 'image'],
    ['.bashrc', false, false, 'file'],
    ['Src', true, false, 'folder-src'],
    ['Src', true, true, 'folder-src-open'],
    ['misc', true, false, 'folder'],
    ['misc', true, true, 'folder-open'],
    ['node_modules', true, false, 'folder-node'],
    ['package.json', true, false, 'folder'],
    ['constructor', false, false, 'file'],
    ['x.constructor', false, false, 'file'],
  ])('%j (folder %s, open %s) gets %s', (name, isDir, isOpen, id) => expect(fileIconId(name, isDir, isOpen)).toBe(id))

  it('the tables hold every name, folder name and extension they list', () => {
    expect(Object.keys(FILE_NAME_ICONS)).toHaveLength(39)
    expect(Object.keys(FOLDER_NAME_ICONS)).toHaveLength(45)
    expect(Object.keys(EXTENSION_ICONS)).toHaveLength(106)
  })
})

describe('distroIcon', () => {
  it.each<[string | null, string]>([
    ['Ubuntu-24.04', 'ubuntu'],
    ['openSUSE-Tumbleweed', 'opensuse'],
    ['kali-linux', 'kali'],
    ['Debian', 'debian'],
    ['wsl.localhost', 'wsl'],
    ['WSL', 'wsl'],
    ['NixOS', 'nixos'],
    ['RHEL9', 'redhat'],
    ['Pop!_OS', 'popos'],
    ['Something-Else', 'linux'],
    ['', 'linux'],
    [null, 'linux'],
  ])('%j gets %s', (name, id) => expect(distroIcon(name)).toBe(id))
})
