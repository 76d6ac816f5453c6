// The webview's local storage, behind one guard: a storage that throws (private modes,
// full quota) must never stop the page.
export const KEYS = {
  locale: 'ostrel-locale',
  mode: 'ostrel-mode',
  appColors: 'ostrel-app-colors',
  uiScale: 'ostrel-ui-scale',
  previewFrame: 'ostrel-preview-frame',
  layout: 'local_layout',
  layoutDraft: 'local_layout_draft',
  firstRunDismissed: 'dashboard:first-run-dismissed',
  appRecents: 'app-picker:recents',
  appList: 'app-picker:apps',
  serverIp: 'server_ip',
  serverPort: 'server_port',
  theme: 'theme',
} as const

export const storage = {
  get(key: string): string | null {
    try {
      return localStorage.getItem(key)
    } catch {
      return null
    }
  },
  set(key: string, value: string) {
    try {
      localStorage.setItem(key, value)
    } catch (e) {
      console.warn('Could not write local storage key', key, e)
    }
  },
  remove(key: string) {
    try {
      localStorage.removeItem(key)
    } catch {
      /* nothing to undo */
    }
  },
}
