// The quick picks of a shortcut field: label and shortcut text. The macOS program keeps its
// own list; elsewhere the picks are keys a Linux desktop acts on. The list is data so the
// key synthesis tests press the very picks the page offers.
import picks from './shortcutPicks.json'

export interface ShortcutPick {
  label: string
  value: string
}

export function shortcutPicks(mac: boolean): ShortcutPick[] {
  return (mac ? picks.mac : picks.linux).map(([label, value]) => ({ label, value }))
}
