// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useLayoutFiles } from '../../src/composables/useLayoutFiles'
import { addIcon } from '@iconify/vue'
import { clone } from '../../src/layout/prepare'
import { useBoardsStore } from '../../src/stores/boards'
import { useGridStore } from '../../src/stores/grid'
import { useLayoutStore } from '../../src/stores/layout'
import { useLayoutSyncStore } from '../../src/stores/layoutSync'
import { useToastStore } from '../../src/stores/toasts'

interface Call {
  name: string
  args: any
}
let calls: Call[]
let answers: Record<string, unknown>
let failures: Record<string, string>

function installShell() {
  calls = []
  answers = {}
  failures = {}
  window.__OSTREL_SHELL__ = {
    invoke: async (name: string, args?: any) => {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) })
      if (name in failures) throw new Error(failures[name])
      return answers[name] ?? null
    },
    listen: () => () => {},
    dialog: { ask: async () => true, open: async () => null, save: async () => null },
  } as any
}

const saves = () => calls.filter((c) => c.name === 'save_layout_config')
const stored = (key: string) => {
  const v = localStorage.getItem(key)
  return v === null ? null : JSON.parse(v)
}
const flush = () => new Promise((r) => setTimeout(r, 0))

function twoBoards(extra: Record<string, unknown> = {}) {
  return {
    activeBoardId: 'a',
    boards: [
      { id: 'a', name: 'A', gridUnit: 3, rows: 9, cols: 12, theme: 'midnight', pages: [{ id: 'pa', name: 'P', buttons: [{ id: 's1', label: 'S', backgroundColor: '#000000', actionType: 'sound', x: 0, y: 0, w: 3, h: 3 }] }] },
      { id: 'b', name: 'B', gridUnit: 3, rows: 6, cols: 6, theme: 'light', accentColor: '#059669', pages: [{ id: 'pb', name: 'P', buttons: [{ id: 's1', label: 'S', backgroundColor: '#000000', actionType: 'sound', x: 0, y: 0, w: 3, h: 3 }] }] },
    ],
    ...extra,
  }
}

async function startedStore() {
  const s = newStore()
  await s.sync.start()
  return s
}

/** The layout stores of a fresh page, not yet started. */
function newStore() {
  setActivePinia(createPinia())
  return {
    layout: useLayoutStore(),
    sync: useLayoutSyncStore(),
    boards: useBoardsStore(),
    grid: useGridStore(),
    toasts: useToastStore(),
    files: useLayoutFiles(),
  }
}

beforeEach(() => {
  localStorage.clear()
  installShell()
})

describe('start of the layout store', () => {
  it('does nothing until started, and starts once however often asked', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = newStore()
    await flush()
    expect(calls).toHaveLength(0)
    expect(s.layout.doc.boards).toHaveLength(1)
    await Promise.all([s.sync.start(), s.sync.start()])
    expect(s.layout.doc.boards.map((b) => b.id)).toEqual(['a', 'b'])
    expect(calls.map((c) => c.name)).toEqual(['save_layout_config'])
  })

  it('on a first start (nothing stored anywhere) pushes the default layout once', async () => {
    const s = newStore()
    await s.sync.start()
    expect(s.layout.dirty).toBe(false)
    expect(s.layout.doc.buttons).toHaveLength(9)
    expect(calls.map((c) => c.name)).toEqual(['load_layout_config', 'save_layout_config'])
    expect(saves()[0].args.layout.activeBoardId).toBe('board_1')
    expect(stored('local_layout').activeBoardId).toBe('board_1')
  })

  it('with empty storage adopts the layout the core has and pushes nothing over it', async () => {
    answers.load_layout_config = twoBoards({ activeBoardId: 'b' })
    const s = newStore()
    await s.sync.start()
    expect(s.layout.dirty).toBe(false)
    expect(s.layout.doc.boards.map((b) => b.name)).toEqual(['A', 'B'])
    expect(s.layout.doc.activeBoardId).toBe('b')
    expect(saves()).toHaveLength(0)
    expect(stored('local_layout').boards).toHaveLength(2)
  })

  it.each([
    [
      'kept aside',
      'native.layoutUnreadable|/c/layout.unreadable-20261218T010203Z.json',
      'layout.json could not be read. It was kept as /c/layout.unreadable-20261218T010203Z.json, and the default layout is shown until the next save.',
    ],
    ['another failure', 'Failed to resolve AppConfig: no home', 'Failed to resolve AppConfig: no home'],
  ])('when the core cannot read its layout (%s) says so, shows the default and pushes nothing', async (_n, failure, shown) => {
    failures.load_layout_config = failure
    const s = newStore()
    await s.sync.start()
    expect(saves()).toHaveLength(0)
    expect(s.layout.doc.buttons).toHaveLength(9)
    expect(s.toasts.last).toMatchObject({ kind: 'error', message: shown })
  })

  it('prefers the draft over the saved copy and keeps the core on its last save', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    localStorage.setItem('local_layout_draft', JSON.stringify(twoBoards({ activeBoardId: 'b' })))
    const s = newStore()
    await s.sync.start()
    expect(s.layout.dirty).toBe(true)
    expect(s.layout.doc.activeBoardId).toBe('b')
    expect(calls).toHaveLength(0)
  })

  it('removes a draft that does not parse and pushes the saved copy', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    localStorage.setItem('local_layout_draft', '{not json')
    const s = newStore()
    await s.sync.start()
    expect(s.layout.dirty).toBe(false)
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
    expect(s.layout.doc.boards.map((b) => b.id)).toEqual(['a', 'b'])
    expect(calls.map((c) => c.name)).toEqual(['save_layout_config'])
  })

  it('calls nothing outside the shell', async () => {
    delete window.__OSTREL_SHELL__
    await newStore().sync.start()
    expect(calls).toHaveLength(0)
  })
})

describe('saved copy, draft and dirty flag', () => {
  it('keeps edits in the draft until saved, then pushes and clears the draft', async () => {
    const s = await startedStore()
    const savedBefore = localStorage.getItem('local_layout')
    s.grid.addButton()
    expect(s.layout.dirty).toBe(true)
    expect(stored('local_layout_draft').buttons).toHaveLength(10)
    expect(localStorage.getItem('local_layout')).toBe(savedBefore)
    await s.sync.saveLayout()
    expect(s.layout.dirty).toBe(false)
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
    expect(stored('local_layout').buttons).toHaveLength(10)
    expect(saves().at(-1)!.args.layout.buttons).toHaveLength(10)
  })

  it('discards back to the saved copy without pushing', async () => {
    const s = await startedStore()
    await s.sync.saveLayout()
    const pushed = saves().length
    s.grid.removeButton('btn_1')
    s.sync.discardChanges()
    expect(s.layout.dirty).toBe(false)
    expect(s.layout.doc.buttons.map((b) => b.id)).toContain('btn_1')
    expect(saves()).toHaveLength(pushed)
  })

  it('a failed save shows the core\'s text and keeps the changes unsaved', async () => {
    const s = await startedStore()
    const savedBefore = localStorage.getItem('local_layout')
    failures.save_layout_config = 'Failed committing layout file: No space left on device (os error 28)'
    s.grid.addButton()
    expect(await s.sync.saveLayout()).toBe(false)
    expect(s.layout.dirty).toBe(true)
    expect(s.toasts.last).toMatchObject({ kind: 'error', message: failures.save_layout_config })
    expect(localStorage.getItem('local_layout')).toBe(savedBefore)
    expect(stored('local_layout_draft').buttons).toHaveLength(10)

    delete failures.save_layout_config
    expect(await s.sync.saveLayout()).toBe(true)
    expect(s.layout.dirty).toBe(false)
    expect(stored('local_layout').buttons).toHaveLength(10)
  })

  it('a failed push of a board switch made while clean leaves it unsaved', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    failures.save_layout_config = 'Failed staging layout file: Permission denied (os error 13)'
    await s.boards.setBoard('b')
    expect(s.layout.dirty).toBe(true)
    expect(stored('local_layout').activeBoardId).toBe('a')
    expect(stored('local_layout_draft').activeBoardId).toBe('b')
  })
})

describe('boards', () => {
  it('switching while clean pushes at once; while dirty only the draft follows', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    await s.boards.setBoard('b')
    expect(saves().at(-1)!.args.layout).toMatchObject({ activeBoardId: 'b', rows: 6, cols: 6, accentColor: '#059669' })
    expect(document.documentElement.dataset.mode).toBe('light')

    s.boards.addPage()
    const before = saves().length
    await s.boards.setBoard('a')
    expect(saves()).toHaveLength(before)
    expect(s.layout.dirty).toBe(true)
    expect(stored('local_layout_draft').activeBoardId).toBe('a')
    expect(stored('local_layout_draft').boards[1].pages).toHaveLength(2)
    expect(document.documentElement.dataset.mode).toBe('dark')
  })

  it('a new board copies grid and colours, starts with one empty page and becomes active', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards({ activeBoardId: 'b' })))
    const s = await startedStore()
    await s.boards.addBoard()
    expect(s.layout.doc.boards).toHaveLength(3)
    const nb = s.layout.doc.boards[2]
    expect(s.layout.doc.activeBoardId).toBe(nb.id)
    expect(nb).toMatchObject({ rows: 6, cols: 6, gridUnit: 3, theme: 'light', accentColor: '#059669', name: 'Board 3' })
    expect(nb.pages).toHaveLength(1)
    expect(nb.pages[0].buttons).toEqual([])
  })

  it('removing the active board activates the one that took its place', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    await s.boards.removeBoard('a')
    expect(s.layout.doc.boards.map((b) => b.id)).toEqual(['b'])
    expect(s.layout.doc.activeBoardId).toBe('b')
    await s.boards.removeBoard('b')
    expect(s.layout.doc.boards).toHaveLength(1)
  })

  it('duplicates with fresh ids and keeps the active board', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    s.boards.duplicateBoard('b')
    const copy = s.layout.doc.boards[2]
    expect(copy.name).toBe('B (copy)')
    expect(copy.id).toMatch(/^board_\d+$/)
    expect(copy.pages[0].id).toMatch(/^page_\d+_0$/)
    expect(copy.pages[0].buttons[0].id).toMatch(/^btn_\d+_0_0$/)
    expect(s.layout.doc.activeBoardId).toBe('a')
  })
})

describe('events from the core', () => {
  it('an accent from a device while dirty also lands in the saved copy, without a push', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    s.boards.addPage()
    const before = saves().length
    s.sync.applyRemoteAccent('#123456')
    expect(s.layout.dirty).toBe(true)
    expect(s.layout.doc.accentColor).toBe('#123456')
    const saved = stored('local_layout')
    expect(saved.boards[0].accentColor).toBe('#123456')
    expect(saves()).toHaveLength(before)
    s.sync.applyRemoteAccent('')
    expect(s.layout.doc.accentColor).toBeUndefined()
    expect(stored('local_layout').boards[0].accentColor).toBeUndefined()
  })

  it('an imported sound while dirty keeps the draft and pushes the saved copy with the sound', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    s.boards.addPage()
    await s.sync.applyImportedSound('s1', '/sounds/s1.mp3')
    expect(s.layout.dirty).toBe(true)
    expect(s.layout.doc.boards.every((b) => b.pages[0].buttons[0].appPath === '/sounds/s1.mp3')).toBe(true)
    const pushed = saves().at(-1)!.args.layout
    expect(pushed.boards[0].pages).toHaveLength(1)
    expect(pushed.boards.every((b: any) => b.pages[0].buttons[0].appPath === '/sounds/s1.mp3')).toBe(true)
    expect(stored('local_layout').boards[1].pages[0].buttons[0].appPath).toBe('/sounds/s1.mp3')
  })

  it('an imported sound leaves a button made another kind since the save as it is', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    const d = JSON.parse(JSON.stringify(s.layout.doc))
    Object.assign(d.pages[0].buttons[0], { actionType: 'app', appPath: '/usr/bin/editor' })
    s.layout.update(d)
    await s.sync.applyImportedSound('s1', '/sounds/s1.mp3')
    expect(s.layout.doc.pages[0].buttons[0]).toMatchObject({ actionType: 'app', appPath: '/usr/bin/editor' })
    expect(s.layout.doc.boards[1].pages[0].buttons[0].appPath).toBe('/sounds/s1.mp3')
    expect(stored('local_layout').boards.every((b: any) => b.pages[0].buttons[0].appPath === '/sounds/s1.mp3')).toBe(true)
  })

  it('an imported sound for an unknown button changes nothing', async () => {
    const s = await startedStore()
    const before = saves().length
    await s.sync.applyImportedSound('nope', '/x.mp3')
    expect(saves()).toHaveLength(before)
    expect(s.layout.dirty).toBe(false)
  })
})

describe('grid operations', () => {
  it('adds to a new page when the current one is full', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards({ activeBoardId: 'b' })))
    const s = await startedStore()
    s.grid.addButton()
    s.grid.addButton()
    s.grid.addButton()
    expect(s.layout.doc.pages[0].buttons).toHaveLength(4)
    const id = s.grid.addButton()
    expect(s.layout.doc.pages).toHaveLength(2)
    expect(s.layout.pageIndex).toBe(1)
    expect(s.layout.doc.pages[1].buttons[0]).toMatchObject({ id, x: 0, y: 0, w: 3, h: 3, label: 'Button 1' })
  })

  it('places a button with pushing and grows the grid to hold it', async () => {
    const s = await startedStore()
    s.grid.placeButton('btn_1', { x: 10, y: 8, w: 3, h: 3 })
    const b1 = s.layout.doc.buttons.find((b) => b.id === 'btn_1')!
    expect(b1).toMatchObject({ x: 10, y: 8 })
    expect([s.layout.doc.rows, s.layout.doc.cols]).toEqual([12, 15])
  })

  it('moves a button to another page at its first free place', async () => {
    const s = await startedStore()
    s.boards.addPage()
    s.layout.setPage(0)
    s.grid.moveButtonToPage('btn_5', 1)
    expect(s.layout.doc.pages[0].buttons.map((b) => b.id)).not.toContain('btn_5')
    expect(s.layout.doc.pages[1].buttons[0]).toMatchObject({ id: 'btn_5', x: 0, y: 0 })
  })

  it('refuses a grid that a button cannot fit in and leaves everything as it was', async () => {
    const s = await startedStore()
    s.grid.placeButton('btn_9', { x: 0, y: 6, w: 3, h: 6 })
    const before = JSON.stringify(s.layout.doc)
    expect(s.grid.canResizeGrid(3, s.layout.doc.cols)).toBe(false)
    expect(s.grid.resizeGrid(3, s.layout.doc.cols)).toBe(false)
    expect(JSON.stringify(s.layout.doc)).toBe(before)
    expect(s.grid.canResizeGrid(s.layout.doc.rows, s.layout.doc.cols + 3)).toBe(true)
  })

  it('tidies up and says when there was nothing to do', async () => {
    const s = await startedStore()
    await s.grid.arrangeCurrentPage()
    expect(s.toasts.last?.message).toBe('Already tidy.')
    s.grid.placeButton('btn_9', { x: 9, y: 6, w: 3, h: 3 })
    await s.grid.arrangeCurrentPage()
    expect(s.toasts.last?.message).toBe('Buttons tidied up.')
    expect(s.layout.doc.buttons.find((b) => b.id === 'btn_9')).toMatchObject({ x: 0, y: 6 })
  })

  it('an import with rows as text fails and keeps the layout', async () => {
    const s = await startedStore()
    const file = new File([JSON.stringify({ rows: '3', cols: 4, buttons: [] })], 'bad.json')
    expect(await s.files.importLayout(file)).toBe(false)
    expect(s.toasts.last).toMatchObject({ kind: 'error', message: 'Import failed: Missing rows/cols fields' })
    expect(s.layout.dirty).toBe(false)
  })
})

describe('device connection', () => {
  it('a layout received over the connection replaces ours as saved', async () => {
    const s = await startedStore()
    s.grid.addButton()
    s.sync.applyRemoteLayout(twoBoards({ activeBoardId: 'b' }))
    await flush()
    expect(s.layout.dirty).toBe(false)
    expect(s.layout.doc.activeBoardId).toBe('b')
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
  })
})

describe('typing into a button\'s or a board\'s fields', () => {
  const typeLabel = (s: Awaited<ReturnType<typeof startedStore>>, text: string, id = 's1') => {
    for (let i = 1; i <= text.length; i++) s.layout.editButton(id, (b) => (b.label = text.slice(0, i)))
  }

  afterEach(() => {
    vi.useRealTimers()
  })

  it('renews only the edited button: other tiles, boards and icon drawings keep their objects', async () => {
    for (const name of ['lucide:copy', 'lucide:play', 'lucide:lock']) addIcon(name, { body: `<path d="${name}"/>` })
    localStorage.setItem('local_layout', JSON.stringify(twoBoards({ boards: [
      { ...twoBoards().boards[0], pages: [{ id: 'pa', name: 'P', buttons: [
        { id: 's1', label: 'S', icon: 'lucide:copy', backgroundColor: '#000000', actionType: 'sound', x: 0, y: 0, w: 3, h: 3 },
        { id: 's2', label: 'T', icon: 'lucide:play', backgroundColor: '#000000', actionType: 'sound', x: 3, y: 0, w: 3, h: 3 },
      ] }] },
      twoBoards().boards[1],
    ] })))
    const s = await startedStore()
    const before = s.layout.doc
    s.layout.editButton('s1', (b) => (b.label = 'Sx'))
    const after = s.layout.doc
    expect(after).not.toBe(before)
    expect(after.buttons.map((b) => b.label)).toEqual(['Sx', 'T'])
    expect(after.buttons[1]).toBe(before.buttons[1])
    expect(after.boards[0].pages[0].buttons[0].label).toBe('Sx')
    expect(after.boards[1]).toBe(before.boards[1])
    expect(after.iconData).toBe(before.iconData)
    // The previous document is left as it was (a caller may still hold it).
    expect(before.buttons[0].label).toBe('S')
    expect(before.boards[0].pages[0].buttons[0].label).toBe('S')

    s.layout.editButton('s1', (b) => (b.icon = 'lucide:lock'))
    expect(Object.keys(s.layout.doc.iconData ?? {}).sort()).toEqual(['lucide:lock', 'lucide:play'])
  })

  it('stores the same draft as a whole-document edit would', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    typeLabel(s, 'Quick')
    s.layout.editButton('s1', (b) => (b.note = 'a note'))
    s.layout.flushDraft()
    const coalesced = localStorage.getItem('local_layout_draft')

    localStorage.clear()
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const whole = await startedStore()
    const d = clone(whole.layout.doc)
    d.pages[0].buttons[0].label = 'Quick'
    d.pages[0].buttons[0].note = 'a note'
    whole.layout.update(d)
    expect(coalesced).toBe(localStorage.getItem('local_layout_draft'))
  })

  it('writes the draft once typing pauses, not at each keystroke', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    vi.useFakeTimers()
    const writes = vi.spyOn(Storage.prototype, 'setItem')
    typeLabel(s, 'Sixteen letters!')
    expect(s.layout.dirty).toBe(true)
    expect(writes).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1000)
    expect(writes).toHaveBeenCalledTimes(1)
    expect(stored('local_layout_draft').buttons[0].label).toBe('Sixteen letters!')
    writes.mockRestore()
  })

  it('while typing goes on, still writes the draft every couple of seconds', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    vi.useFakeTimers()
    for (let i = 1; i <= 100; i++) {
      s.layout.editButton('s1', (b) => (b.label = 'x'.repeat(i)))
      vi.advanceTimersByTime(30)
    }
    expect(stored('local_layout_draft').buttons[0].label.length).toBeGreaterThanOrEqual(60)
  })

  const hide = (state: 'hidden' | 'visible') => {
    Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
  }
  it.each([
    ['the page hides', () => window.dispatchEvent(new Event('pagehide'))],
    ['the page is about to close', () => window.dispatchEvent(new Event('beforeunload'))],
    ['the window is hidden', () => hide('hidden')],
  ])('writes every keystroke at once when %s', async (_, event) => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    vi.useFakeTimers()
    typeLabel(s, 'Macro')
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
    event()
    expect(stored('local_layout_draft').buttons[0].label).toBe('Macro')
    hide('visible')
  })

  it.each([
    ['the active board', 'a'],
    ['another board', 'b'],
  ])('typing the name of %s keeps every button\'s object and stores what a whole-document edit would', async (_, id) => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    const buttons = s.layout.doc.boards.map((b) => b.pages[0].buttons[0])
    const top = s.layout.doc.buttons[0]
    for (const name of ['N', 'Ne', 'New', 'New ', 'New n', 'New na', 'New name']) s.boards.renameBoard(id, name)
    expect(s.layout.doc.boards.find((b) => b.id === id)!.name).toBe('New name')
    s.layout.doc.boards.forEach((b, i) => expect(b.pages[0].buttons[0]).toBe(buttons[i]))
    expect(s.layout.doc.buttons[0]).toBe(top)
    expect(s.layout.dirty).toBe(true)
    s.layout.flushDraft()
    const typed = localStorage.getItem('local_layout_draft')

    localStorage.clear()
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const whole = await startedStore()
    const d = clone(whole.layout.doc)
    d.boards.find((b) => b.id === id)!.name = 'New name'
    whole.layout.update(d)
    expect(typed).toBe(localStorage.getItem('local_layout_draft'))
  })

  it('a board switch right after typing keeps every keystroke in the draft', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    vi.useFakeTimers()
    typeLabel(s, 'Macro')
    await s.boards.setBoard('b')
    expect(stored('local_layout_draft').activeBoardId).toBe('b')
    expect(stored('local_layout_draft').boards[0].pages[0].buttons[0].label).toBe('Macro')
  })

  it('a save right after typing stores every keystroke, and a failed one keeps them in the draft', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    failures.save_layout_config = 'Failed committing layout file: No space left on device (os error 28)'
    typeLabel(s, 'Macro')
    expect(await s.sync.saveLayout()).toBe(false)
    expect(stored('local_layout_draft').buttons[0].label).toBe('Macro')

    delete failures.save_layout_config
    typeLabel(s, 'Macro 2')
    expect(await s.sync.saveLayout()).toBe(true)
    expect(saves().at(-1)!.args.layout.buttons[0].label).toBe('Macro 2')
    expect(stored('local_layout').buttons[0].label).toBe('Macro 2')
    // The write left for later does not bring back a draft of what is now saved.
    await new Promise((r) => setTimeout(r, 2100))
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
    expect(s.layout.dirty).toBe(false)
  })
})
