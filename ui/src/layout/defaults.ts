// The layout a first start shows: nine everyday buttons on a 3 x 4 board. Off macOS these are
// the core's own Linux defaults (default_layout in src/core/layout_store.cpp), so the page
// and the core start from the same buttons.
import { isMacPlatform } from '../lib/platform'
import type { Translate } from './normalize'

export { isMacPlatform }

export function defaultLayout(tr: Translate, mac = isMacPlatform()): { rows: number; cols: number; pages: { id: string; buttons: Record<string, string>[] }[] } {
  const sc = (macValue: string, other: string) => ({ actionType: 'shortcut', shortcutValue: mac ? macValue : other })
  const media = (m: string) => ({ actionType: 'media', mediaAction: m })
  const buttons: Record<string, string>[] = [
    { id: 'btn_1', label: 'Copy', icon: 'lucide:copy', backgroundColor: '#334155', ...sc('Meta+C', 'Ctrl+C') },
    { id: 'btn_2', label: 'Paste', icon: 'lucide:clipboard', backgroundColor: '#334155', ...sc('Meta+V', 'Ctrl+V') },
    { id: 'btn_3', label: tr('defaultButtons.screenshot'), icon: 'lucide:camera', backgroundColor: '#2563eb', ...sc('Meta+Shift+4', 'Print') },
    { id: 'btn_4', label: tr('defaultButtons.search'), icon: 'lucide:search', backgroundColor: '#4f46e5', ...sc('Meta+Space', 'Ctrl+F') },
    { id: 'btn_5', label: 'Play/Pause', icon: 'lucide:play', backgroundColor: '#059669', ...media('play_pause') },
    { id: 'btn_6', label: tr('defaultButtons.volumeUp'), icon: 'lucide:volume-2', backgroundColor: '#059669', ...media('volume_up') },
    { id: 'btn_7', label: tr('defaultButtons.volumeDown'), icon: 'lucide:volume-1', backgroundColor: '#059669', ...media('volume_down') },
    {
      id: 'btn_8',
      label: 'Terminal',
      icon: 'lucide:terminal',
      backgroundColor: '#7c3aed',
      // Linux desktops open their terminal on Ctrl+Alt+T; no one program path fits them all.
      ...(mac ? { actionType: 'app', appPath: '/System/Applications/Utilities/Terminal.app' } : sc('', 'Ctrl+Alt+T')),
    },
    { id: 'btn_9', label: tr('defaultButtons.lock'), icon: 'lucide:lock', backgroundColor: '#e11d48', ...sc('Ctrl+Meta+Q', 'Meta+L') },
  ]
  return { rows: 3, cols: 4, pages: [{ id: 'page_1', buttons }] }
}
