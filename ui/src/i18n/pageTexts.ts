// Texts the page shows that the shared message tables do not carry: fixed wordings of the
// link and command fields, the application picker's texts, the settings' group names and
// the import and export buttons, in both languages.
const vi = {
  editor: {
    linkLabel: 'URL trang web:',
    linkEmpty: 'Nhập URL bắt đầu bằng http:// hoặc https://',
    linkScheme: 'Chỉ chấp nhận http:// hoặc https://',
    commandVia: 'lệnh chạy qua',
    copyFailed: 'Lỗi',
    reset: 'Mặc định',
    nestedShortcutPlaceholder: 'vd: Ctrl+Shift+M',
    onIconPlaceholder: 'vd: mdi:microphone-off',
  },
  appPicker: {
    browse: 'Duyệt ứng dụng đã cài...',
    title: 'Duyệt ứng dụng đã cài',
    subtitle: 'Chọn một ứng dụng để đặt đường dẫn của nó',
    search: 'Tìm ứng dụng...',
    refresh: 'Làm mới danh sách',
    scanning: 'Đang quét các ứng dụng đã cài...',
    updated: 'Đã cập nhật',
    recent: 'Gần đây',
    all: 'Tất cả ứng dụng ({count})',
    noMatch: 'Không tìm thấy ứng dụng',
    unavailable: 'Không duyệt được ứng dụng trên nền tảng này',
    source: 'Danh sách đọc từ các mục .desktop của ứng dụng',
  },
  settingsGroup: {
    general: 'Chung',
    network: 'Mạng',
    permissions: 'Quyền',
    updates: 'Cập nhật',
    importExport: 'Nhập/Xuất',
    about: 'Giới thiệu',
  },
  backup: {
    export: 'Xuất',
    import: 'Nhập',
  },
}

const en: typeof vi = {
  editor: {
    linkLabel: 'Web address:',
    linkEmpty: 'Enter a URL starting with http:// or https://',
    linkScheme: 'Only http:// or https:// addresses are accepted',
    commandVia: 'it runs through',
    copyFailed: 'Failed',
    reset: 'Reset',
    nestedShortcutPlaceholder: 'e.g. Ctrl+Shift+M',
    onIconPlaceholder: 'e.g. mdi:microphone-off',
  },
  appPicker: {
    browse: 'Browse installed apps...',
    title: 'Browse Installed Apps',
    subtitle: 'Select an application to set its path',
    search: 'Search apps...',
    refresh: 'Refresh list',
    scanning: 'Scanning installed apps...',
    updated: 'Updated',
    recent: 'Recent',
    all: 'All apps ({count})',
    noMatch: 'No apps found',
    unavailable: 'App browsing not available on this platform',
    source: 'Read from the applications’ .desktop entries',
  },
  settingsGroup: {
    general: 'General',
    network: 'Network',
    permissions: 'Permissions',
    updates: 'Updates',
    importExport: 'Import/Export',
    about: 'About',
  },
  backup: {
    export: 'Export',
    import: 'Import',
  },
}

export const pageTexts = { vi, en }
