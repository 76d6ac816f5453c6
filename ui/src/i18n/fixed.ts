// Texts the page writes as they are, the same whatever the language: they are not in the
// message tables. Some are Vietnamese and some English, as the product has them.
export const FIXED = {
  copied: 'Copied!',
  failed: 'Failed',
  reset: 'Reset',
  export: 'Export',
  import: 'Import',
  linkLabel: 'URL trang web:',
  linkEmpty: 'Nhập URL bắt đầu bằng http:// hoặc https://',
  linkScheme: 'Chỉ chấp nhận http:// hoặc https://',
  nestedShortcutPlaceholder: 'vd: Ctrl+Shift+M',
  onIconPlaceholder: 'vd: mdi:microphone-off',
  // A slider's example command: the system volume, set the way this system sets it.
  sliderExample: (mac: boolean) => (mac ? 'osascript -e "set volume output volume {value}"' : 'pactl set-sink-volume @DEFAULT_SINK@ {value}%'),
  settingsGroups: {
    general: 'General',
    network: 'Network',
    permissions: 'Permissions',
    updates: 'Updates',
    'import-export': 'Import/Export',
    about: 'About',
  },
  appPicker: {
    browse: 'Browse installed apps...',
    title: 'Browse Installed Apps',
    subtitle: 'Select an application to set its path',
    search: 'Search apps...',
    refresh: 'Refresh list',
    close: 'Close',
    scanning: 'Scanning installed apps...',
    updated: 'Updated',
    recent: 'Recent',
    all: (count: number) => `All apps (${count})`,
    noMatch: 'No apps found',
    unavailable: 'App browsing not available on this platform',
    // Where the list comes from; on macOS it is always empty.
    source: (mac: boolean) => (mac ? 'Windows registry scan only' : 'Read from the applications’ .desktop entries'),
  },
} as const
