// The bundled icon sets load on demand: the page reads the files that hold the icons it
// shows or hands to the core, and the core still gets the drawing of every icon the layout
// uses, on boards not shown and through aliases.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { lastLayout, openPage, UI } from './harness.mjs'

const readSet = (prefix) => JSON.parse(readFileSync(join(UI, `node_modules/@iconify-json/${prefix}/icons.json`), 'utf8'))

/** The drawing the set itself gives for a name, aliases followed. */
function drawingFromSet(set, name) {
  let n = name
  while (!set.icons[n]) n = set.aliases[n].parent
  return { body: set.icons[n].body, width: set.icons[n].width ?? set.width ?? 24, height: set.icons[n].height ?? set.height ?? 24 }
}

const button = (id, icon, extra = {}) => ({ id, label: id, icon, backgroundColor: '#1e293b', actionType: 'shortcut', shortcutValue: 'Ctrl+F1', x: 0, y: 0, w: 3, h: 3, ...extra })

describe('icon sets', () => {
  test('a layout\'s icons load alone, from every board, aliases included', async () => {
    // "settings" is an alias of "cog" and "123-outline" one of "123"; the second board is
    // never shown, and a toggle's second icon is drawn only on the devices.
    const layout = {
      activeBoardId: 'shown',
      boards: [
        { id: 'shown', name: 'Shown', rows: 9, cols: 12, gridUnit: 3, pages: [{ id: 'p1', name: 'Page 1', buttons: [button('a', 'mdi:play')] }] },
        {
          id: 'other', name: 'Other', rows: 9, cols: 12, gridUnit: 3,
          pages: [{ id: 'p2', name: 'Page 1', buttons: [
            button('b', 'mdi:settings'),
            button('c', 'material-symbols:123-outline', { x: 3, buttonKind: 'toggle', toggleConfig: { onIcon: 'lucide:star' } }),
          ] }],
        },
      ],
    }
    const requested = []
    const { page, problems, close } = await openPage({
      seed: { local_layout: JSON.stringify(layout) },
      onRequest: (url) => url.pathname.endsWith('.json') && requested.push(url.pathname),
    })
    try {
      await page.waitForFunction(() => window.__testBridge.calls.some((x) => x.name === 'save_layout_config'))
      const sent = await lastLayout(page)
      const sets = { mdi: readSet('mdi'), lucide: readSet('lucide'), 'material-symbols': readSet('material-symbols') }
      const wanted = ['lucide:star', 'material-symbols:123-outline', 'mdi:play', 'mdi:settings']
      assert.deepEqual(Object.keys(sent.iconData), wanted)
      for (const name of wanted) {
        const [prefix, icon] = name.split(':')
        assert.deepEqual(sent.iconData[name], drawingFromSet(sets[prefix], icon), name)
      }
      await page.locator('[data-button-id=a] svg').waitFor()

      // Nothing whole: only shards (no whole set, no name list), no file twice, and for the
      // sets the page's own controls do not use, at most one file per name wanted.
      assert.ok(requested.every((p) => /^\/icons\/[a-z-]+\/\d+\.json$/.test(p)), requested.join(' '))
      assert.equal(new Set(requested).size, requested.length, requested.join(' '))
      assert.ok(requested.filter((p) => p.startsWith('/icons/mdi/')).length <= 3, requested.join(' '))
      assert.ok(requested.filter((p) => p.startsWith('/icons/material-symbols/')).length <= 2, requested.join(' '))
      assert.deepEqual(problems, [])
    } finally {
      await close()
    }
  })
})
