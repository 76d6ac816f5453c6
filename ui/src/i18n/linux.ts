// Texts that speak of macOS (its Accessibility permission, System Settings, Windows program
// paths) in the shared tables, reworded for Linux: the same keys, used whenever the page does
// not run on macOS. On Linux nothing is granted: keys are sent through the X server (XTEST),
// and in a Wayland session they reach X11 applications only.
const en = {
  native: {
    openSettingsFailed: 'There are no settings to open on Linux',
    keyweaveInitMac:
      'Could not start sending keys. Keys are sent through the X server, so the app must run in an X11 session with a display. In a Wayland session keys reach X11 applications only: log out and choose an X11 session at the login screen (for example “GNOME on Xorg” or “Plasma (X11)”).',
  },
  accessibility: {
    needsGrant: 'Keys reach every window only in an X11 session. Log in to an X11 session, then check again.',
    trustedButProbeFails: 'The display answers but keys still cannot be sent. Quit and reopen the app.',
    requestDialog:
      'In a Wayland session keys from buttons reach X11 applications only; other windows never see them. Log out, choose an X11 session at the login screen (for example “GNOME on Xorg” or “Plasma (X11)”), start the app again and check again. Without any display, start the app from your desktop session.',
    valid: 'This is an X11 session: buttons can send keys to every window.',
    inspect: 'Check that the app runs in an X11 session.',
    bannerDesc: 'Keys reach every window only in an X11 session. Click to see what you can do.',
    recoveryTitle: 'Let buttons send keys',
  },
  editor: {
    appPathWin: 'Application (.desktop file or program):',
    appPathPlaceholder: 'e.g. /usr/share/applications/firefox.desktop',
  },
}

const vi: typeof en = {
  native: {
    openSettingsFailed: 'Trên Linux không có mục cài đặt nào để mở',
    keyweaveInitMac:
      'Không bắt đầu gửi phím được. Phím được gửi qua máy chủ X, nên ứng dụng phải chạy trong phiên X11 có màn hình. Trong phiên Wayland, phím chỉ tới được các ứng dụng X11: hãy đăng xuất và chọn phiên X11 ở màn hình đăng nhập (ví dụ “GNOME on Xorg” hoặc “Plasma (X11)”).',
  },
  accessibility: {
    needsGrant: 'Phím chỉ tới được mọi cửa sổ trong phiên X11. Hãy đăng nhập phiên X11 rồi kiểm tra lại.',
    trustedButProbeFails: 'Màn hình có trả lời nhưng vẫn chưa gửi được phím. Hãy thoát và mở lại ứng dụng.',
    requestDialog:
      'Trong phiên Wayland, phím từ các nút chỉ tới được các ứng dụng X11; các cửa sổ khác không nhận được. Hãy đăng xuất, chọn phiên X11 ở màn hình đăng nhập (ví dụ “GNOME on Xorg” hoặc “Plasma (X11)”), mở lại ứng dụng rồi kiểm tra lại. Nếu không có màn hình nào, hãy mở ứng dụng từ phiên làm việc của bạn.',
    valid: 'Đây là phiên X11: các nút gửi được phím tới mọi cửa sổ.',
    inspect: 'Hãy kiểm tra rằng ứng dụng đang chạy trong phiên X11.',
    bannerDesc: 'Phím chỉ tới được mọi cửa sổ trong phiên X11. Bấm để xem bạn có thể làm gì.',
    recoveryTitle: 'Cho các nút gửi được phím',
  },
  editor: {
    appPathWin: 'Ứng dụng (tệp .desktop hoặc chương trình):',
    appPathPlaceholder: 'vd: /usr/share/applications/firefox.desktop',
  },
}

export const linuxTexts = { en, vi }
