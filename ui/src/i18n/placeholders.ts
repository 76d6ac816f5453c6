// Texts of screens that are still to come. They sit outside the message tables on
// purpose and go away together with the placeholders that show them.
import { currentLocale } from '.'

const texts = {
  editorLater: {
    vi: 'Trình sửa chức năng và giao diện của nút sẽ có trong bản sau. Hiện bạn có thể di chuyển, đổi cỡ, nhân bản và xoá nút.',
    en: 'The function and style editors arrive in a later version. For now you can move, resize, duplicate and delete buttons.',
  },
  settingsLater: {
    vi: 'Mạng, tự chạy, chạy nền và cập nhật sẽ có trong bản sau.',
    en: 'Network, start at login, background mode and updates arrive in a later version.',
  },
  pairingLater: {
    vi: 'Mã QR ghép nối sẽ có trong bản sau. Điện thoại có thể kết nối bằng địa chỉ này:',
    en: 'The pairing QR code arrives in a later version. Phones can connect with this address:',
  },
} as const

export function later(key: keyof typeof texts): string {
  return texts[key][currentLocale()]
}
