// @vitest-environment jsdom
// A press carries the whole button, and the companion ends the connection of a phone whose
// message holds more than 10,000 JSON values: the editor stops a macro before it is too long
// to press, and says so of one that already is (from an older file).
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { _api } from '@iconify/vue'
import ButtonEditorPanel from '../../src/components/ButtonEditorPanel.vue'
import { i18n, t } from '../../src/i18n'
import { normalizeLayout } from '../../src/layout/normalize'
import { MAX_MACRO_STEPS } from '../../src/layout/pressSize'
import { useLayoutStore } from '../../src/stores/layout'
import { useViewStore } from '../../src/stores/view'

// Hundreds of steps take the DOM stand-in minutes to draw: the editor is shown with a bound of
// three; the bound itself is checked with the other step rules.
vi.mock('../../src/layout/pressSize', async (original) => ({ ...(await original<object>()), MAX_MACRO_STEPS: 3 }))

beforeAll(() => {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver
  _api.setFetch(() => Promise.reject(new Error('offline')))
})

/** A step as short as a phone may send one. */
const shortStep = () => ({ actionType: 'shortcut', shortcutValue: 'Ctrl+C', delayMs: 0 })
const macro = (steps: Record<string, unknown>[]) => ({ id: 'm', label: 'Macro', backgroundColor: '#000000', actionType: 'shortcut', steps })

let unmount: (() => void) | undefined
afterEach(() => unmount?.())

async function openEditor(button: Record<string, unknown>) {
  setActivePinia(createPinia())
  const layout = useLayoutStore()
  layout.replace(normalizeLayout({ activeBoardId: 'a', boards: [{ id: 'a', name: 'A', rows: 3, cols: 9, gridUnit: 3, pages: [{ id: 'p', name: 'P', buttons: [{ ...button, x: 0, y: 0, w: 3, h: 3 }] }] }] }, t))
  useViewStore().selectedId = 'm'
  const root = document.createElement('div')
  document.body.append(root)
  const app = createApp({ render: () => h(ButtonEditorPanel) })
  app.use(i18n).mount(root)
  unmount = () => {
    app.unmount()
    root.remove()
  }
  await nextTick()
  const shown = (id: string) => root.querySelector(`[data-testid=${id}]`)
  const addButton = () => shown('step-add') as HTMLButtonElement
  const steps = () => (layout.currentPage.buttons[0].steps ?? []).length
  return { shown, addButton, steps }
}

describe('the length of a macro', () => {
  it.each([
    { what: 'a short one grows to the bound and no further', steps: [shortStep()], after: 3, tooLarge: false },
    { what: 'an older, longer one that still fits takes no more', steps: Array.from({ length: 5 }, shortStep), after: 5, tooLarge: false },
    { what: 'an older button too large to press is said so', steps: [{ ...shortStep(), kept: Array(10_000).fill(0) }], after: 3, tooLarge: true },
  ])('$what', async ({ steps: initial, after, tooLarge }) => {
    const { shown, addButton, steps } = await openEditor(macro(initial))
    const limit = t('editor.stepsLimit', { n: MAX_MACRO_STEPS })
    expect(shown('steps-full')?.textContent ?? null).toBe(initial.length >= 3 ? limit : null)
    for (let i = 0; i < 3; i++) {
      addButton().click()
      await nextTick()
    }
    expect(steps()).toBe(after)
    expect(addButton().disabled).toBe(true)
    expect(shown('steps-full')?.textContent).toBe(limit)
    expect(shown('steps-too-large')?.textContent ?? null).toBe(tooLarge ? t('editor.stepsTooLong', { n: MAX_MACRO_STEPS }) : null)
  })
})
