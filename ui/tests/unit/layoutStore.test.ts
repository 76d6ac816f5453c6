// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useLayoutStore } from '../../src/stores/layout'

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
  await s.started
  return s
}

function newStore() {
  setActivePinia(createPinia())
  return useLayoutStore()
}

beforeEach(() => {
  localStorage.clear()
  installShell()
})

describe('start of the layout store', () => {
  it('on a first start (nothing stored anywhere) pushes the default layout once', async () => {
    const s = newStore()
    await s.started
    expect(s.dirty).toBe(false)
    expect(s.doc.buttons).toHaveLength(9)
    expect(calls.map((c) => c.name)).toEqual(['load_layout_config', 'save_layout_config'])
    expect(saves()[0].args.layout.activeBoardId).toBe('board_1')
    expect(stored('local_layout').activeBoardId).toBe('board_1')
  })

  it('with empty storage adopts the layout the core has and pushes nothing over it', async () => {
    answers.load_layout_config = twoBoards({ activeBoardId: 'b' })
    const s = newStore()
    await s.started
    expect(s.dirty).toBe(false)
    expect(s.doc.boards.map((b) => b.name)).toEqual(['A', 'B'])
    expect(s.doc.activeBoardId).toBe('b')
    expect(saves()).toHaveLength(0)
    expect(stored('local_layout').boards).toHaveLength(2)
  })

  it('when the core cannot read its layout shows why and pushes nothing', async () => {
    failures.load_layout_config = 'expected value at line 1 column 1'
    const s = newStore()
    await s.started
    expect(saves()).toHaveLength(0)
    expect(s.lastToast).toMatchObject({ kind: 'error', message: 'expected value at line 1 column 1' })
  })

  it('prefers the draft over the saved copy and keeps the core on its last save', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    localStorage.setItem('local_layout_draft', JSON.stringify(twoBoards({ activeBoardId: 'b' })))
    const s = newStore()
    await s.started
    expect(s.dirty).toBe(true)
    expect(s.doc.activeBoardId).toBe('b')
    expect(calls).toHaveLength(0)
  })

  it('removes a draft that does not parse and pushes the saved copy', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    localStorage.setItem('local_layout_draft', '{not json')
    const s = newStore()
    await s.started
    expect(s.dirty).toBe(false)
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
    expect(s.doc.boards.map((b) => b.id)).toEqual(['a', 'b'])
    expect(calls.map((c) => c.name)).toEqual(['save_layout_config'])
  })

  it('calls nothing outside the shell', async () => {
    delete window.__OSTREL_SHELL__
    await newStore().started
    expect(calls).toHaveLength(0)
  })
})

describe('saved copy, draft and dirty flag', () => {
  it('keeps edits in the draft until saved, then pushes and clears the draft', async () => {
    const s = await startedStore()
    const savedBefore = localStorage.getItem('local_layout')
    s.addButton()
    expect(s.dirty).toBe(true)
    expect(stored('local_layout_draft').buttons).toHaveLength(10)
    expect(localStorage.getItem('local_layout')).toBe(savedBefore)
    await s.saveLayout()
    expect(s.dirty).toBe(false)
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
    expect(stored('local_layout').buttons).toHaveLength(10)
    expect(saves().at(-1)!.args.layout.buttons).toHaveLength(10)
  })

  it('discards back to the saved copy without pushing', async () => {
    const s = await startedStore()
    await s.saveLayout()
    const pushed = saves().length
    s.removeButton('btn_1')
    s.discardChanges()
    expect(s.dirty).toBe(false)
    expect(s.doc.buttons.map((b) => b.id)).toContain('btn_1')
    expect(saves()).toHaveLength(pushed)
  })

  it('a failed save shows the core\'s text and keeps the changes unsaved', async () => {
    const s = await startedStore()
    const savedBefore = localStorage.getItem('local_layout')
    failures.save_layout_config = 'Failed committing layout file: No space left on device (os error 28)'
    s.addButton()
    expect(await s.saveLayout()).toBe(false)
    expect(s.dirty).toBe(true)
    expect(s.lastToast).toMatchObject({ kind: 'error', message: failures.save_layout_config })
    expect(localStorage.getItem('local_layout')).toBe(savedBefore)
    expect(stored('local_layout_draft').buttons).toHaveLength(10)

    delete failures.save_layout_config
    expect(await s.saveLayout()).toBe(true)
    expect(s.dirty).toBe(false)
    expect(stored('local_layout').buttons).toHaveLength(10)
  })

  it('a failed push of a board switch made while clean leaves it unsaved', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    failures.save_layout_config = 'Failed staging layout file: Permission denied (os error 13)'
    await s.setBoard('b')
    expect(s.dirty).toBe(true)
    expect(stored('local_layout').activeBoardId).toBe('a')
    expect(stored('local_layout_draft').activeBoardId).toBe('b')
  })
})

describe('boards', () => {
  it('switching while clean pushes at once; while dirty only the draft follows', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    await s.setBoard('b')
    expect(saves().at(-1)!.args.layout).toMatchObject({ activeBoardId: 'b', rows: 6, cols: 6, accentColor: '#059669' })
    expect(document.documentElement.dataset.mode).toBe('light')

    s.addPage()
    const before = saves().length
    await s.setBoard('a')
    expect(saves()).toHaveLength(before)
    expect(s.dirty).toBe(true)
    expect(stored('local_layout_draft').activeBoardId).toBe('a')
    expect(stored('local_layout_draft').boards[1].pages).toHaveLength(2)
    expect(document.documentElement.dataset.mode).toBe('dark')
  })

  it('a new board copies grid and colours, starts with one empty page and becomes active', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards({ activeBoardId: 'b' })))
    const s = await startedStore()
    await s.addBoard()
    expect(s.doc.boards).toHaveLength(3)
    const nb = s.doc.boards[2]
    expect(s.doc.activeBoardId).toBe(nb.id)
    expect(nb).toMatchObject({ rows: 6, cols: 6, gridUnit: 3, theme: 'light', accentColor: '#059669', name: 'Board 3' })
    expect(nb.pages).toHaveLength(1)
    expect(nb.pages[0].buttons).toEqual([])
  })

  it('removing the active board activates the one that took its place', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    await s.removeBoard('a')
    expect(s.doc.boards.map((b) => b.id)).toEqual(['b'])
    expect(s.doc.activeBoardId).toBe('b')
    await s.removeBoard('b')
    expect(s.doc.boards).toHaveLength(1)
  })

  it('duplicates with fresh ids and keeps the active board', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    s.duplicateBoard('b')
    const copy = s.doc.boards[2]
    expect(copy.name).toBe('B (copy)')
    expect(copy.id).toMatch(/^board_\d+$/)
    expect(copy.pages[0].id).toMatch(/^page_\d+_0$/)
    expect(copy.pages[0].buttons[0].id).toMatch(/^btn_\d+_0_0$/)
    expect(s.doc.activeBoardId).toBe('a')
  })
})

describe('events from the core', () => {
  it('an accent from a device while dirty also lands in the saved copy, without a push', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    s.addPage()
    const before = saves().length
    s.applyRemoteAccent('#123456')
    expect(s.dirty).toBe(true)
    expect(s.doc.accentColor).toBe('#123456')
    const saved = stored('local_layout')
    expect(saved.boards[0].accentColor).toBe('#123456')
    expect(saves()).toHaveLength(before)
    s.applyRemoteAccent('')
    expect(s.doc.accentColor).toBeUndefined()
    expect(stored('local_layout').boards[0].accentColor).toBeUndefined()
  })

  it('an imported sound while dirty keeps the draft and pushes the saved copy with the sound', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards()))
    const s = await startedStore()
    s.addPage()
    await s.applyImportedSound('s1', '/sounds/s1.mp3')
    expect(s.dirty).toBe(true)
    expect(s.doc.boards.every((b) => b.pages[0].buttons[0].appPath === '/sounds/s1.mp3')).toBe(true)
    const pushed = saves().at(-1)!.args.layout
    expect(pushed.boards[0].pages).toHaveLength(1)
    expect(pushed.boards.every((b: any) => b.pages[0].buttons[0].appPath === '/sounds/s1.mp3')).toBe(true)
    expect(stored('local_layout').boards[1].pages[0].buttons[0].appPath).toBe('/sounds/s1.mp3')
  })

  it('an imported sound for an unknown button changes nothing', async () => {
    const s = await startedStore()
    const before = saves().length
    await s.applyImportedSound('nope', '/x.mp3')
    expect(saves()).toHaveLength(before)
    expect(s.dirty).toBe(false)
  })
})

describe('grid operations', () => {
  it('adds to a new page when the current one is full', async () => {
    localStorage.setItem('local_layout', JSON.stringify(twoBoards({ activeBoardId: 'b' })))
    const s = await startedStore()
    s.addButton()
    s.addButton()
    s.addButton()
    expect(s.doc.pages[0].buttons).toHaveLength(4)
    const id = s.addButton()
    expect(s.doc.pages).toHaveLength(2)
    expect(s.pageIndex).toBe(1)
    expect(s.doc.pages[1].buttons[0]).toMatchObject({ id, x: 0, y: 0, w: 3, h: 3, label: 'Button 1' })
  })

  it('places a button with pushing and grows the grid to hold it', async () => {
    const s = await startedStore()
    s.placeButton('btn_1', { x: 10, y: 8, w: 3, h: 3 })
    const b1 = s.doc.buttons.find((b) => b.id === 'btn_1')!
    expect(b1).toMatchObject({ x: 10, y: 8 })
    expect([s.doc.rows, s.doc.cols]).toEqual([12, 15])
  })

  it('moves a button to another page at its first free place', async () => {
    const s = await startedStore()
    s.addPage()
    s.setPage(0)
    s.moveButtonToPage('btn_5', 1)
    expect(s.doc.pages[0].buttons.map((b) => b.id)).not.toContain('btn_5')
    expect(s.doc.pages[1].buttons[0]).toMatchObject({ id: 'btn_5', x: 0, y: 0 })
  })

  it('refuses a grid that a button cannot fit in and leaves everything as it was', async () => {
    const s = await startedStore()
    s.placeButton('btn_9', { x: 0, y: 6, w: 3, h: 6 })
    const before = JSON.stringify(s.doc)
    expect(s.canResizeGrid(3, s.doc.cols)).toBe(false)
    expect(s.resizeGrid(3, s.doc.cols)).toBe(false)
    expect(JSON.stringify(s.doc)).toBe(before)
    expect(s.canResizeGrid(s.doc.rows, s.doc.cols + 3)).toBe(true)
  })

  it('tidies up and says when there was nothing to do', async () => {
    const s = await startedStore()
    await s.arrangeCurrentPage()
    expect(s.lastToast?.message).toBe('Already tidy.')
    s.placeButton('btn_9', { x: 9, y: 6, w: 3, h: 3 })
    await s.arrangeCurrentPage()
    expect(s.lastToast?.message).toBe('Buttons tidied up.')
    expect(s.doc.buttons.find((b) => b.id === 'btn_9')).toMatchObject({ x: 0, y: 6 })
  })

  it('an import with rows as text fails and keeps the layout', async () => {
    const s = await startedStore()
    const file = new File([JSON.stringify({ rows: '3', cols: 4, buttons: [] })], 'bad.json')
    expect(await s.importLayout(file)).toBe(false)
    expect(s.lastToast).toMatchObject({ kind: 'error', message: 'Import failed: Missing rows/cols fields' })
    expect(s.dirty).toBe(false)
  })
})

describe('device connection', () => {
  it('a layout received over the connection replaces ours as saved', async () => {
    const s = await startedStore()
    s.addButton()
    s.applyRemoteLayout(twoBoards({ activeBoardId: 'b' }))
    await flush()
    expect(s.dirty).toBe(false)
    expect(s.doc.activeBoardId).toBe('b')
    expect(localStorage.getItem('local_layout_draft')).toBeNull()
  })
})
