// @vitest-environment jsdom
// What a keystroke in the button editor renders again. With many boards and buttons, every
// render of the layout's side (board bar, page tabs, grid tools that pack every page to know
// whether the grid may shrink) cost more than a frame per key in the window's interpreter.
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { _api } from '@iconify/vue'
import ButtonEditorPanel from '../../src/components/ButtonEditorPanel.vue'
import LayoutEditor from '../../src/components/LayoutEditor.vue'
import { i18n, t } from '../../src/i18n'
import { normalizeLayout } from '../../src/layout/normalize'
import { useBoardsStore } from '../../src/stores/boards'
import { useGridStore } from '../../src/stores/grid'
import { useLayoutStore } from '../../src/stores/layout'
import { useViewStore } from '../../src/stores/view'

beforeAll(() => {
  // jsdom lays nothing out: every observed box is 900 x 300. No icon may be fetched.
  globalThis.ResizeObserver = class {
    constructor(private readonly seen: ResizeObserverCallback) {}
    observe() {
      this.seen([{ contentRect: { width: 900, height: 300 } } as ResizeObserverEntry], this as unknown as ResizeObserver)
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver
  _api.setFetch(() => Promise.reject(new Error('offline')))
})

const button = (id: string, x: number, y: number) => ({ id, label: id, actionType: 'shortcut', shortcutValue: 'Ctrl+C', x, y, w: 3, h: 3 })

/** Two boards; the active one has two pages, its first holding two buttons side by side. */
const layoutDoc = () => ({
  activeBoardId: 'a',
  boards: [
    { id: 'a', name: 'Alpha', rows: 3, cols: 9, gridUnit: 3, pages: [
      { id: 'p1', name: 'One', buttons: [button('first', 0, 0), button('second', 3, 0)] },
      { id: 'p2', name: 'Two', buttons: [button('third', 0, 0)] },
    ] },
    { id: 'b', name: 'Beta', rows: 3, cols: 3, gridUnit: 3, pages: [{ id: 'p3', name: 'Only', buttons: [button('fourth', 0, 0)] }] },
  ],
})

let unmount: (() => void) | undefined
afterEach(() => unmount?.())

/** The editor and the layout side, with `first` selected; counts the layout side's renders. */
async function mountEditor() {
  const pinia = createPinia()
  setActivePinia(pinia)
  const layout = useLayoutStore()
  layout.replace(normalizeLayout(layoutDoc(), t))
  useViewStore().selectedId = 'first'
  let layoutRenders = 0
  const root = document.createElement('div')
  document.body.append(root)
  const app = createApp({ render: () => [h(ButtonEditorPanel), h(LayoutEditor, { onVnodeUpdated: () => layoutRenders++ })] })
  app.use(pinia).use(i18n).mount(root)
  unmount = () => {
    app.unmount()
    root.remove()
  }
  await nextTick()
  return { layout, root, layoutRenders: () => layoutRenders }
}

const find = <T extends Element = HTMLElement>(root: Element, selector: string) => {
  const el = root.querySelector<T>(selector)
  if (!el) throw new Error(`${selector} is not shown`)
  return el
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve))

async function typeInto(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  for (const c of text) {
    field.value += c
    field.dispatchEvent(new Event('input'))
    await nextTick()
  }
}

describe('a keystroke in the button editor', () => {
  it.each([
    { field: 'style-label', tab: 'tab-style', key: 'label' },
    { field: 'note', tab: 'tab-action', key: 'note' },
  ])('in the $key renews the button and its tile, not the boards, pages or grid tools', async ({ field, tab, key }) => {
    const { layout, root, layoutRenders } = await mountEditor()
    find(root, `[data-testid=${tab}]`).click()
    await nextTick()
    const input = find<HTMLInputElement>(root, `[data-testid=${field}]`)
    input.value = ''
    // The first key marks the layout unsaved, which the header shows.
    await typeInto(input, 'T')
    const rendersBefore = layoutRenders()
    await typeInto(input, 'yped')

    expect(layout.currentPage.buttons[0][key]).toBe('Typed')
    expect(layoutRenders() - rendersBefore).toBe(0)
    // The tile follows a frame after the editor, so the two are painted apart.
    await nextFrame()
    await nextTick()
    if (key === 'label') expect(find(root, '[data-button-id=first]').textContent).toContain('Typed')
  })

  it('leaves the bar, the tabs and the grid tools showing later board, page and size changes', async () => {
    const { root, layoutRenders } = await mountEditor()
    const boards = useBoardsStore()
    const grid = useGridStore()
    const shrinkCols = () => find<HTMLButtonElement>(root, '[data-testid=cols-minus]').disabled

    // Two 3-wide buttons fit in 6 columns; one 9 wide does not. The tile takes its new size at
    // once, not a frame later like a typed label.
    const tileWidth = () => find(root, '[data-button-id=first]').style.width
    const widthBefore = tileWidth()
    expect(shrinkCols()).toBe(false)
    grid.placeButton('first', { x: 0, y: 0, w: 9, h: 3 })
    await nextTick()
    expect(shrinkCols()).toBe(true)
    expect(tileWidth()).not.toBe(widthBefore)

    boards.renameBoard('b', 'Gamma')
    boards.renamePage(1, 'Second')
    await nextTick()
    expect(find<HTMLInputElement>(root, '[data-board-id=b] input').value).toBe('Gamma')
    expect(find(root, '[data-page-index="1"]').textContent).toContain('Second')
    expect(layoutRenders()).toBeGreaterThan(0)
  })
})
