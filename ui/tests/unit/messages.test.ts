import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import en from '../../src/i18n/en'
import vi from '../../src/i18n/vi'
import { initialLocale, platformMessages, translateError } from '../../src/i18n'
import { linuxTexts } from '../../src/i18n/linux'

type Table = Record<string, unknown>
const flat = (o: Table, prefix = ''): Record<string, string> =>
  Object.fromEntries(
    Object.entries(o).flatMap(([k, v]) => (typeof v === 'object' && v ? Object.entries(flat(v as Table, `${prefix}${k}.`)) : [[`${prefix}${k}`, String(v)]])),
  )
const EN = flat(en)
const VI = flat(vi)
const placeholders = (s: string) => [...new Set([...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort()

describe('message tables', () => {
  it('have the same keys, 538 in all, in the expected groups', () => {
    expect(Object.keys(VI).sort()).toEqual(Object.keys(EN).sort())
    expect(Object.keys(EN)).toHaveLength(538)
    const groups: Record<string, number> = {}
    for (const k of Object.keys(EN)) groups[k.split('.')[0]] = (groups[k.split('.')[0]] ?? 0) + 1
    expect(groups).toEqual({
      common: 11, lang: 4, topBar: 13, connection: 8, updater: 16, defaultButtons: 5, native: 22, layoutErrors: 4,
      serverConfig: 23, autostart: 6, background: 6, normalize: 5, linkUrl: 4, appPath: 5, image: 3, shortcut: 2,
      accessibility: 26, sync: 2, backup: 8, clip: 4, editor: 226, boards: 17, grid: 30, settings: 36, restartDialog: 8,
      qr: 17, guide: 27,
    })
  })

  it('use the same placeholders in both languages, and no empty text', () => {
    for (const key of Object.keys(EN)) {
      expect(placeholders(VI[key]), key).toEqual(placeholders(EN[key]))
      expect(EN[key].trim(), key).not.toBe('')
      expect(VI[key].trim(), key).not.toBe('')
    }
  })

  // Counts read through the plural forms; every other text holds no marker of the syntax.
  const PLURALS = ['topBar.devices']

  it('avoid characters the message syntax would read as plural or link markers', () => {
    for (const [key, text] of [...Object.entries(EN), ...Object.entries(VI)]) expect(text, key).not.toMatch(PLURALS.includes(key) ? /@/ : /[|@]/)
  })

  it.each([
    ['en', 0, '0 devices'],
    ['en', 1, '1 device'],
    ['en', 2, '2 devices'],
    ['en', 21, '21 devices'],
    ['vi', 0, '0 thiết bị'],
    ['vi', 1, '1 thiết bị'],
    ['vi', 2, '2 thiết bị'],
  ] as const)('count devices in %s: %i reads "%s"', (locale, n, want) => {
    const i18n = createI18n({ legacy: false, locale, messages: { en, vi } })
    expect(i18n.global.t('topBar.devices', n)).toBe(want)
  })

  it('hold the texts other parts of the program rely on', () => {
    expect(EN['native.boardNotFound']).toBe('Could not find the board to switch to')
    expect(VI['native.boardNotFound']).toBe('Không tìm thấy board cần chuyển tới')
    expect(EN['layoutErrors.missingRowsCols']).toBe('Missing rows/cols fields')
    expect(EN['grid.limitRows']).toBe('Max {n} rows — more would make buttons too small on iPhone X')
    expect(VI['boards.defaultName']).toBe('Board chính')
    expect([EN['lang.vi'], VI['lang.en']]).toEqual(['Tiếng Việt', 'English'])
  })
})

describe('keyed errors of the core', () => {
  // Fills placeholders the way the message tables do: a value not given reads as nothing.
  const tr = (k: string, values?: Record<string, unknown>) =>
    (EN[k] ?? k).replace(/\{(\w+)\}/g, (_m, name: string) => (values && name in values ? String(values[name]) : ''))
  const has = (k: string) => k in EN
  it.each([
    ['key with an empty detail', 'native.boardNotFound|', 'Could not find the board to switch to'],
    ['key with a detail', 'native.boardNotFound|board_9', 'Could not find the board to switch to (board_9)'],
    ['detail is trimmed', 'native.audioBind|  port 8091 in use ', 'Could not open the audio streaming port (port 8091 in use)'],
    ['unknown key', 'native.diskFull|disk full', 'Unknown error from Companion (disk full)'],
    ['not keyed, with a bar', 'Failed to bind WebSocket TCP port 8089: in use | retry', 'Failed to bind WebSocket TCP port 8089: in use | retry'],
    ['keyed text without a bar', 'native.boardNotFound', 'native.boardNotFound'],
    // The core's two failures without a key are shown as they came.
    ['link failure', 'Failed to open link via xdg-open: No such file or directory (os error 2)', 'Failed to open link via xdg-open: No such file or directory (os error 2)'],
    ['start failure', 'Failed to spawn process: Permission denied (os error 13)', 'Failed to spawn process: Permission denied (os error 13)'],
    // Texts that name their detail get it in place.
    [
      'layout kept aside',
      'native.layoutUnreadable|/home/u/.config/com.nordwyn.ostrel.app/layout.unreadable-20261218T010203Z.json',
      'layout.json could not be read. It was kept as /home/u/.config/com.nordwyn.ostrel.app/layout.unreadable-20261218T010203Z.json, and the default layout is shown until the next save.',
    ],
    [
      'layout not kept',
      'native.layoutUnreadableNotKept|/home/u/.config/com.nordwyn.ostrel.app/layout.json',
      '/home/u/.config/com.nordwyn.ostrel.app/layout.json could not be read, and no copy of it could be kept. The default layout is shown until the next save, which replaces the file.',
    ],
    [
      'change refused',
      'native.layoutUnreadableChange|/c/layout.json',
      '/c/layout.json cannot be read right now (another program may be writing it), so the change was not saved.',
    ],
    ['a detail that looks like a placeholder stays as sent', 'native.layoutUnreadableChange|{detail}', '{detail} cannot be read right now (another program may be writing it), so the change was not saved.'],
  ])('%s', (_n, input, want) => {
    expect(translateError(input, tr, has)).toBe(want)
  })

  it('reads Error objects and other values', () => {
    expect(translateError(new Error('native.textMissing|b1'), tr, has)).toBe('This text button has nothing to type (b1)')
    expect(translateError({ message: 'plain' }, tr, has)).toBe('plain')
    expect(translateError(42, tr, has)).toBe('42')
  })
})

describe('Linux wordings', () => {
  const LINUX = { en: flat(linuxTexts.en), vi: flat(linuxTexts.vi) }
  const shown = (mac: boolean) => ({ en: flat(platformMessages(mac).en), vi: flat(platformMessages(mac).vi) })

  it('replace existing texts only, in both languages, with the same placeholders', () => {
    expect(Object.keys(LINUX.vi).sort()).toEqual(Object.keys(LINUX.en).sort())
    for (const key of Object.keys(LINUX.en)) {
      expect(EN, key).toHaveProperty([key])
      expect(placeholders(LINUX.en[key]), key).toEqual(placeholders(EN[key]))
      expect(placeholders(LINUX.vi[key]), key).toEqual(placeholders(EN[key]))
      for (const text of [LINUX.en[key], LINUX.vi[key]]) expect(text, key).not.toMatch(/[|@]|macOS|System Settings|\.exe|C:\\|Start menu|menu Start|Finder|Windows/)
    }
  })

  it('are what Linux shows, and macOS keeps its own', () => {
    const linux = shown(false)
    const mac = shown(true)
    expect(Object.keys(linux.en).sort()).toEqual(Object.keys(EN).sort())
    for (const lang of ['en', 'vi'] as const) {
      expect(linux[lang]['accessibility.requestDialog']).toMatch(/X11/)
      expect(linux[lang]['native.keyweaveInitMac']).toMatch(/Wayland.*X11/)
      expect(linux[lang]['editor.appPathWin']).toMatch(/\.desktop/)
      expect(linux[lang]['guide.shortcutStep2Desc']).toMatch(/\/usr\/share\/applications/)
      expect(linux[lang]['guide.firewallStep2Desc']).toMatch(/ufw allow \{port\}\/tcp.*firewall-cmd --permanent --add-port=\{port\}\/tcp/)
      expect(linux[lang]['native.boardNotFound']).toBe(lang === 'en' ? EN['native.boardNotFound'] : VI['native.boardNotFound'])
      expect(mac[lang]['native.keyweaveInitMac']).toMatch(/macOS/)
    }
  })
})

describe('initial locale', () => {
  it.each([
    ['stored vi wins', 'vi', ['en-US'], 'vi'],
    ['stored en wins', 'en', ['vi-VN'], 'en'],
    ['other stored values are ignored', 'fr', ['vi-VN'], 'vi'],
    ['French then Vietnamese starts in Vietnamese', null, ['fr-FR', 'vi-VN'], 'vi'],
    ['French alone starts in English', null, ['fr-FR'], 'en'],
    ['case does not matter', null, ['EN-gb'], 'en'],
    ['nothing known', null, [], 'en'],
  ])('%s', (_n, stored, preferred, want) => {
    expect(initialLocale(stored, preferred)).toBe(want)
  })
})
