// Texts that speak of macOS (its Accessibility permission, System Settings, Windows program
// paths, the Start menu, Finder and the Windows firewall) in the shared tables, reworded for
// Linux: the same keys, used whenever the page does not run on macOS. On Linux nothing is granted: keys are sent through the X server (XTEST),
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
  guide: {
    shortcutTitle: 'Find an app’s launcher',
    shortcutDesc: 'The button starts an app from its .desktop launcher or from its program file.',
    shortcutStep1: 'Find the app',
    shortcutStep1Desc: 'Look it up in your desktop’s app menu, or pick it with “Browse installed apps...” beside the field.',
    shortcutStep2: 'Find its launcher',
    shortcutStep2Desc:
      'App menus list the .desktop files in /usr/share/applications and ~/.local/share/applications (Flatpak apps: /var/lib/flatpak/exports/share/applications).',
    shortcutStep3: 'Copy the path',
    shortcutStep3Desc: 'Copy the path of the .desktop file, or of the program itself: in a terminal, “which firefox” prints /usr/bin/firefox.',
    shortcutStep4: 'Paste it here',
    shortcutStep4Desc: 'Paste it into the application field and try the button.',
    firewallDesc: 'If phones cannot connect, the firewall may block the app’s two ports: {port} (TCP) for the buttons and 8091 (TCP and UDP) for audio.',
    firewallStep1: 'See which firewall runs',
    firewallStep1Desc: 'In a terminal: “sudo ufw status” (Ubuntu, Mint) or “sudo firewall-cmd --state” (Fedora, openSUSE). When neither is active, the firewall is not the cause.',
    firewallStep2: 'Allow the two ports',
    firewallStep2Desc:
      'ufw: “sudo ufw allow {port}/tcp” and “sudo ufw allow 8091”. firewalld: “sudo firewall-cmd --permanent --add-port={port}/tcp --add-port=8091/tcp --add-port=8091/udp”, then “sudo firewall-cmd --reload”.',
    firewallStep3: 'Try again',
    firewallStep3Desc: 'Scan the QR code again from the phone; the phone and this computer must be on the same network.',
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
  guide: {
    shortcutTitle: 'Tìm tệp khởi chạy của ứng dụng',
    shortcutDesc: 'Nút mở ứng dụng từ tệp khởi chạy .desktop hoặc từ tệp chương trình của nó.',
    shortcutStep1: 'Tìm ứng dụng',
    shortcutStep1Desc: 'Tìm ứng dụng trong menu ứng dụng của máy, hoặc chọn bằng “Duyệt ứng dụng đã cài...” cạnh ô nhập.',
    shortcutStep2: 'Tìm tệp khởi chạy',
    shortcutStep2Desc:
      'Menu ứng dụng liệt kê các tệp .desktop trong /usr/share/applications và ~/.local/share/applications (ứng dụng Flatpak: /var/lib/flatpak/exports/share/applications).',
    shortcutStep3: 'Chép đường dẫn',
    shortcutStep3Desc: 'Chép đường dẫn của tệp .desktop, hoặc của chính chương trình: trong cửa sổ dòng lệnh, “which firefox” cho ra /usr/bin/firefox.',
    shortcutStep4: 'Dán vào đây',
    shortcutStep4Desc: 'Dán vào ô ứng dụng rồi thử bấm nút.',
    firewallDesc: 'Nếu điện thoại không kết nối được, có thể tường lửa đang chặn hai cổng của ứng dụng: {port} (TCP) cho các nút và 8091 (TCP và UDP) cho âm thanh.',
    firewallStep1: 'Xem tường lửa nào đang chạy',
    firewallStep1Desc: 'Trong cửa sổ dòng lệnh: “sudo ufw status” (Ubuntu, Mint) hoặc “sudo firewall-cmd --state” (Fedora, openSUSE). Nếu cả hai đều không bật thì tường lửa không phải nguyên nhân.',
    firewallStep2: 'Mở hai cổng',
    firewallStep2Desc:
      'ufw: “sudo ufw allow {port}/tcp” và “sudo ufw allow 8091”. firewalld: “sudo firewall-cmd --permanent --add-port={port}/tcp --add-port=8091/tcp --add-port=8091/udp”, rồi “sudo firewall-cmd --reload”.',
    firewallStep3: 'Thử lại',
    firewallStep3Desc: 'Quét lại mã QR từ điện thoại; điện thoại và máy tính phải cùng một mạng.',
  },
  editor: {
    appPathWin: 'Ứng dụng (tệp .desktop hoặc chương trình):',
    appPathPlaceholder: 'vd: /usr/share/applications/firefox.desktop',
  },
}

export const linuxTexts = { en, vi }
