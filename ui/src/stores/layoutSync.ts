// The core's copy of the layout. Only a layout the core has stored counts as saved; the
// core then sends it to the phones. Also where layouts arriving from outside (the core's
// events, the page's own device connection) meet the document.
import { defineStore } from 'pinia'
import { inShell, invoke } from '../bridge'
import { t, translateError } from '../i18n'
import { iconsReady } from '../icons/register'
import { defaultLayout } from '../layout/defaults'
import { normalizeLayout } from '../layout/normalize'
import { draft, savedCopy } from '../layout/persistence'
import { clone, iconNamesOf, prepareForCore, setSoundPath } from '../layout/prepare'
import type { LayoutDoc } from '../layout/types'
import { applyDocAccent, applyDocTheme } from '../theme/documentTheme'
import { applyThemePreset } from '../theme/mode'
import { useConnectionStore } from './connection'
import { useLayoutStore } from './layout'
import { useToastStore } from './toasts'

export const useLayoutSyncStore = defineStore('layoutSync', () => {
  const layout = useLayoutStore()
  let started: Promise<void> | undefined

  /** Hands a layout to the core; the core's error text when it was not stored. */
  async function pushToCore(doc: LayoutDoc): Promise<string | null> {
    try {
      await invoke('save_layout_config', { layout: doc })
      if (inShell()) console.log('Saved config to AppData')
      return null
    } catch (e) {
      console.error('save_layout_config failed:', e)
      return translateError(e)
    }
  }

  /**
   * Stores the document as saved and hands it to the core and the page's own connection.
   * On failure the document stays (or becomes) unsaved and the core's text shows as an
   * error. Returns whether it was stored.
   */
  async function broadcastSync(savedBefore?: string | null): Promise<boolean> {
    // Whatever happens to the save, the draft holds every edit made before it.
    layout.flushDraft()
    // Icons chosen while drawings were loading are waited for as well.
    for (let names = iconNamesOf(layout.doc), more = names; more.size > 0; ) {
      await iconsReady(more)
      const now = iconNamesOf(layout.doc)
      more = new Set([...now].filter((n) => !names.has(n)))
      names = now
    }
    const d = prepareForCore(clone(layout.doc))
    layout.doc = d
    const failure = await pushToCore(d)
    if (failure !== null) {
      layout.dirty = true
      draft.write(layout.doc)
      // The saved copy goes back to what the core last stored.
      if (savedBefore) savedCopy.restore(savedBefore)
      useToastStore().show('error', failure)
      return false
    }
    savedCopy.write(d)
    const connection = useConnectionStore()
    if (connection.status === 'connected') connection.send('sync_layout', d)
    return true
  }

  async function saveLayout(): Promise<boolean> {
    if (!(await broadcastSync())) return false
    // Edits made while the core was saving stay unsaved.
    if (JSON.stringify(layout.doc) === savedCopy.text()) {
      layout.dirty = false
      draft.remove()
    }
    return true
  }

  function discardChanges() {
    let saved: LayoutDoc
    try {
      saved = normalizeLayout(savedCopy.read() ?? defaultLayout(t), t)
    } catch {
      saved = normalizeLayout(defaultLayout(t), t)
    }
    layout.dirty = false
    draft.remove()
    layout.replace(saved)
    applyDocTheme(saved)
  }

  function applyRemoteAccent(payload: unknown) {
    const color = typeof payload === 'string' && payload ? payload : undefined
    if ((layout.doc.accentColor || undefined) === color) return
    const d = clone(layout.doc)
    if (color) d.accentColor = color
    else delete d.accentColor
    const boardId = d.activeBoardId
    layout.update(d, false)
    if (!layout.dirty) return
    try {
      const saved = savedCopy.read() as LayoutDoc | undefined
      if (saved && typeof saved === 'object') {
        const setOn = (o: Record<string, any>) => (color ? (o.accentColor = color) : delete o.accentColor)
        if (saved.activeBoardId === boardId) setOn(saved)
        const board = saved.boards?.find((b) => b.id === boardId)
        if (board) setOn(board)
        savedCopy.write(saved)
      }
    } catch (e) {
      console.error('Could not update the saved layout with the accent colour:', e)
    }
  }

  async function applyImportedSound(buttonId: string, path: string) {
    const d = clone(layout.doc)
    if (!setSoundPath(d, buttonId, path)) return
    const savedBefore = savedCopy.text()
    layout.update(d, false)
    if (!layout.dirty) {
      await broadcastSync(savedBefore)
      return
    }
    try {
      const saved = savedCopy.read() as LayoutDoc | undefined
      if (!saved || typeof saved !== 'object') return
      setSoundPath(saved, buttonId, path)
      savedCopy.write(saved)
      await pushToCore(saved)
    } catch (e) {
      console.error('Could not write the imported sound into the saved layout:', e)
    }
  }

  /** A layout sent over the page's own device connection replaces ours as saved. */
  function applyRemoteLayout(payload: unknown) {
    const d = normalizeLayout(payload, t)
    layout.dirty = false
    draft.remove()
    layout.update(d, false)
    applyThemePreset(d.theme ?? 'cyber')
  }

  /** Takes a layout as the saved one without handing it back to the core. */
  function adopt(stored: unknown) {
    const d = normalizeLayout(stored, t)
    layout.replace(d)
    savedCopy.write(layout.doc)
    applyDocTheme(d)
  }

  async function load() {
    let d = normalizeLayout(defaultLayout(t), t)
    let stored = false
    try {
      const saved = savedCopy.read()
      if (saved !== undefined) {
        d = normalizeLayout(saved, t)
        stored = true
      }
    } catch (e) {
      console.error('The saved layout could not be read:', e)
    }
    try {
      const kept = draft.read()
      if (kept !== undefined) {
        d = normalizeLayout(kept, t)
        layout.dirty = true
        stored = true
      }
    } catch {
      draft.remove()
    }
    layout.replace(d)
    applyDocAccent(layout.doc)
    if (!inShell() || layout.dirty) return
    if (!stored) {
      // This webview holds no layout (new storage, cleared data): the layout the core has
      // stored is the user's, and the default is only for a first start with none at all.
      try {
        const core = await invoke<unknown>('load_layout_config')
        if (layout.dirty) return
        if (core !== null && core !== undefined) {
          adopt(core)
          return
        }
      } catch (e) {
        // The core keeps its file (and a copy of it) untouched until the user saves.
        console.error('The stored layout could not be read:', e)
        useToastStore().show('error', translateError(e))
        return
      }
    }
    // The core starts from the page's saved layout; a draft stays ours until saved.
    const initial = layout.doc
    await iconsReady(iconNamesOf(initial))
    if (layout.dirty) return
    const pushed = prepareForCore(clone(initial))
    const failure = await pushToCore(pushed)
    if (failure === null && !stored && !layout.dirty) savedCopy.write(pushed)
  }

  /** Reads the stored layout and brings the core in step; once, however often it is called. */
  function start(): Promise<void> {
    started ??= load()
    return started
  }

  return { start, saveLayout, broadcastSync, discardChanges, applyRemoteAccent, applyImportedSound, applyRemoteLayout }
})
