// The application quick picks on Linux: one program of each sort, the first of its
// candidates that is installed (matched by desktop-entry file name).
export interface InstalledApp {
  name: string
  path: string
  publisher?: string
}

export interface QuickPick {
  name: string
  path: string
  icon: string
}

const SORTS: { icon: string; ids: string[] }[] = [
  { icon: 'lucide:globe', ids: ['firefox', 'firefox-esr', 'chromium', 'google-chrome', 'org.mozilla.firefox'] },
  { icon: 'lucide:code', ids: ['code', 'codium', 'org.gnome.TextEditor', 'org.gnome.gedit', 'org.kde.kate'] },
  { icon: 'lucide:terminal', ids: ['org.gnome.Terminal', 'org.gnome.Console', 'org.kde.konsole', 'xfce4-terminal', 'xterm', 'debian-xterm'] },
  { icon: 'lucide:folder', ids: ['org.gnome.Nautilus', 'org.kde.dolphin', 'thunar', 'pcmanfm'] },
  { icon: 'lucide:music', ids: ['org.gnome.Rhythmbox3', 'rhythmbox', 'vlc', 'org.kde.elisa', 'spotify'] },
  { icon: 'lucide:calculator', ids: ['org.gnome.Calculator', 'gnome-calculator', 'org.kde.kcalc', 'galculator'] },
]

const entryId = (path: string) => (path.split('/').pop() ?? '').replace(/\.desktop$/, '')

export function linuxQuickPicks(installed: InstalledApp[]): QuickPick[] {
  const byId = new Map(installed.map((a) => [entryId(a.path), a] as const))
  const picks: QuickPick[] = []
  for (const sort of SORTS) {
    const app = sort.ids.map((id) => byId.get(id)).find(Boolean)
    if (app) picks.push({ name: app.name, path: app.path, icon: sort.icon })
  }
  return picks
}

export const MAC_QUICK_PICKS: QuickPick[] = [
  { name: 'Google Chrome', path: '/Applications/Google Chrome.app', icon: 'lucide:chrome' },
  { name: 'Safari', path: '/Applications/Safari.app', icon: 'lucide:globe' },
  { name: 'VS Code', path: '/Applications/Visual Studio Code.app', icon: 'lucide:terminal' },
  { name: 'Terminal', path: '/System/Applications/Utilities/Terminal.app', icon: 'lucide:terminal' },
  { name: 'Finder', path: '/System/Library/CoreServices/Finder.app', icon: 'lucide:folder' },
  { name: 'Spotify', path: '/Applications/Spotify.app', icon: 'lucide:music' },
  { name: 'Calculator', path: '/System/Applications/Calculator.app', icon: 'lucide:calculator' },
]
