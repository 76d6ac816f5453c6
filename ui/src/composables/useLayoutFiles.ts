// Exporting the layout to a file and importing one back as unsaved changes.
import { bridge } from '../bridge'
import { t, translateError } from '../i18n'
import { exportFileName, parseImportedLayout } from '../layout/importExport'
import { normalizeLayout } from '../layout/normalize'
import { useLayoutStore } from '../stores/layout'
import { useToastStore } from '../stores/toasts'

export function useLayoutFiles() {
  const layout = useLayoutStore()
  const toasts = useToastStore()

  async function exportLayout() {
    const name = exportFileName()
    const b = bridge()
    try {
      if (b) {
        const path = await b.dialog.save({ defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] })
        if (!path) return
        await b.invoke('export_layout_to_path', { path, layout: layout.doc })
      } else {
        const blob = new Blob([JSON.stringify(layout.doc, null, 2)], { type: 'application/json' })
        const a = document.createElement('a')
        a.href = URL.createObjectURL(blob)
        a.download = name
        document.body.appendChild(a)
        a.click()
        a.remove()
        setTimeout(() => URL.revokeObjectURL(a.href), 1000)
      }
      toasts.show('info', t('backup.exported'))
    } catch (e) {
      toasts.show('error', t('backup.exportFailed', { error: translateError(e) }))
    }
  }

  /** Replaces the layout with a file's, as unsaved changes. Returns whether it worked. */
  async function importLayout(file: File): Promise<boolean> {
    try {
      const parsed = parseImportedLayout(await file.text(), t)
      const d = normalizeLayout(parsed, t)
      layout.pageIndex = 0
      layout.update(d)
      toasts.show('info', t('backup.imported', { name: file.name }))
      return true
    } catch (e) {
      toasts.show('error', t('backup.importFailed', { error: translateError(e) }))
      return false
    }
  }

  return { exportLayout, importLayout }
}
