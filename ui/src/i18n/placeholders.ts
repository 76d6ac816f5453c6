// Texts of screens that are still to come. They sit outside the message tables on
// purpose and go away together with the placeholders that show them.
import { currentLocale } from '.'

const texts = {
  settingsLater: {
    vi: 'Mạng, tự chạy, chạy nền và cập nhật sẽ có trong bản sau.',
    en: 'Network, start at login, background mode and updates arrive in a later version.',
  },
} as const

export function later(key: keyof typeof texts): string {
  return texts[key][currentLocale()]
}
