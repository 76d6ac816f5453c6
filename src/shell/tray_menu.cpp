/*
 * Turns the program's current state into the tray menu, a plain tree of items. read_tray_state
 * collects everything the menu depends on, and build_tray_menu works from that snapshot alone, so
 * equal states give equal menus. Device and board JSON is read leniently: a field that is absent
 * or of another type leads to a fallback text or a skipped board, not to an error. Labels follow
 * the language but ids do not, and the id of a device or board entry carries the conn or board id
 * it stands for.
 */
#include "shell/tray_menu.hpp"

#include "core/app_prefs.hpp"
#include "core/layout_store.hpp"
#include "core/text.hpp"
#include "device/client_registry.hpp"
#include "device/ws_listener_status.hpp"

namespace ostrel {

namespace {

// One text of the menu in both languages.
struct Words {
  std::string_view en;
  std::string_view vi;
  // The views refer to string literals, so a returned text stays valid for the whole run.
  std::string_view in(bool english) const { return english ? en : vi; }
};

constexpr Words kNoDevicesStatus{"Running · no devices", "Đang chạy · chưa có thiết bị"};
constexpr Words kNoAddress{"No network address", "Chưa có địa chỉ mạng"};
constexpr Words kDevices{"Devices", "Thiết bị"};
constexpr Words kNoDevicesItem{"No devices connected", "Chưa có thiết bị nào"};
constexpr Words kDisconnect{"Disconnect ", "Ngắt "};
constexpr Words kStandbySuffix{" (standby)", " (chờ)"};
// The same word in both languages.
constexpr Words kBoards{"Board", "Board"};
constexpr Words kShow{"Open Dashboard", "Mở Dashboard"};
constexpr Words kQr{"Show connection QR code", "Hiện mã QR kết nối"};
constexpr Words kSettings{"Settings…", "Cài đặt…"};
constexpr Words kAutostart{"Launch at startup", "Khởi động cùng hệ thống"};
constexpr Words kQuit{"Quit", "Thoát"};

// The text of `key` in `object`, if it is one.
const std::string* text_at(const Json& object, std::string_view key) {
  // Null covers three cases alike: not an object, no such key, and a value that is not a text.
  // Otherwise the pointer refers into `object` and is good only while that value lives unchanged.
  if (!object.is_object())
    return nullptr;
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
}

TrayItem text_item(std::string_view id, std::string label) {
  // The braces fill TrayItem by position: id, label, kind, enabled, checked, children. Swapping
  // the struct's two flags would still compile and quietly change every item built this way.
  return {std::string(id), std::move(label), TrayItemKind::text, false, false, {}};
}

TrayItem action_item(std::string id, std::string label) {
  return {std::move(id), std::move(label), TrayItemKind::action, true, false, {}};
}

TrayItem separator() {
  return {{}, {}, TrayItemKind::separator, true, false, {}};
}

std::string status_line(std::size_t devices, bool english) {
  if (devices == 0)
    return std::string(kNoDevicesStatus.in(english));
  // Zero has already left with its own text. In English 1 gives "Running · 1 device" and 2 gives
  // "Running · 2 devices".
  const std::string count = std::to_string(devices);
  if (english)
    return "Running · " + count + (devices == 1 ? " device" : " devices");
  // Vietnamese nouns have no plural form.
  return "Đang chạy · " + count + " thiết bị";
}

std::string address_line(const TrayState& state) {
  // A device needs both the address and the port to connect, so either one missing gives the
  // fallback text.
  if (state.lan_ip && state.running_port)
    return to_string(*state.lan_ip) + ":" + std::to_string(*state.running_port);
  return std::string(kNoAddress.in(state.english));
}

TrayItem device_item(const Json& client, bool english) {
  const std::string* conn = text_at(client, "conn");
  std::string shown;
  // name, ip and conn are tried in that order, and the first one present as a text is shown.
  if (const std::string* name = text_at(client, "name")) {
    shown = *name;
  } else if (const std::string* ip = text_at(client, "ip")) {
    shown = *ip;
  } else if (conn) {
    shown = *conn;
  }
  const auto standby = client.is_object() ? client.find("standby") : client.end();
  // is_object is tested again so that the iterator of a non-object is never dereferenced, and
  // is_boolean comes before get<bool>, which throws on a value of another type.
  const bool in_standby = client.is_object() && standby != client.end() && standby->is_boolean() &&
                          standby->get<bool>();
  std::string label = std::string(kDisconnect.in(english)) + shown;
  if (in_standby)
    label += kStandbySuffix.in(english);
  // The id is built from conn and not from the shown text, so two devices of the same name stay
  // distinguishable: conn "7" gives "dev:7".
  return action_item(std::string(kDeviceItemPrefix) + (conn ? *conn : std::string()),
                     std::move(label));
}

TrayItem devices_submenu(const Json& clients, bool english) {
  TrayItem submenu{"devices", std::string(kDevices.in(english)), TrayItemKind::submenu, true, false,
                   {}};
  if (clients.is_array()) {
    for (const auto& client : clients)
      submenu.children.push_back(device_item(client, english));
  }
  // With no devices this entry stays enabled and opens on a placeholder, whereas boards_submenu
  // disables its entry when it has no children.
  if (submenu.children.empty())
    submenu.children.push_back(text_item("dev-none", std::string(kNoDevicesItem.in(english))));
  return submenu;
}

TrayItem boards_submenu(const Json& layout, bool english) {
  TrayItem submenu{"boards", std::string(kBoards.in(english)), TrayItemKind::submenu, false, false,
                   {}};
  const std::string* active = text_at(layout, "activeBoardId");
  const auto boards = layout.is_object() ? layout.find("boards") : layout.end();
  if (layout.is_object() && boards != layout.end() && boards->is_array()) {
    for (const auto& board : *boards) {
      const std::string* id = text_at(board, "id");
      // The id is what the item's own id is made of, so a board without one could not be told
      // apart when chosen.
      if (!id)
        continue;
      const std::string* name = text_at(board, "name");
      // A blank name would be an invisible item: the id stands in for it.
      std::string label = name && !trim_white_space(*name).empty() ? *name : *id;
      // The check mark compares ids, not names. Without an activeBoardId, or with one that matches
      // no board, nothing is checked.
      submenu.children.push_back({std::string(kBoardItemPrefix) + *id,
                                  std::move(label),
                                  TrayItemKind::check,
                                  true,
                                  active && *active == *id,
                                  {}});
    }
  }
  // Decided after the loop because skipped boards do not count: a layout whose boards all lack an
  // id gives a disabled entry, just like an empty one.
  submenu.enabled = !submenu.children.empty();
  return submenu;
}

}  // namespace

TrayState read_tray_state(const AppHandle& app, AutostartControl& autostart) {
  TrayState state;
  state.clients = client_registry().get_clients();
  state.english = is_english_locale();
  state.lan_ip = detect_lan_ip();
  state.running_port = read_ws_listener_status().running_port;
  state.layout = current_layout(app);
  auto enabled = autostart.is_enabled();
  state.autostart_enabled = enabled.has_value() && *enabled;
  return state;
}

std::vector<TrayItem> build_tray_menu(const TrayState& state) {
  const bool english = state.english;
  // This is the array devices_submenu walks, and that adds one item per element whatever its
  // shape, so the number in the status line agrees with the entries listed.
  const std::size_t devices = state.clients.is_array() ? state.clients.size() : 0;
  std::vector<TrayItem> menu;
  // Matches the push_back calls below, 4 separators and 9 other entries. It is only a capacity: an
  // entry added without raising it costs a reallocation, nothing more.
  menu.reserve(13);
  menu.push_back(text_item("status", status_line(devices, english)));
  menu.push_back(text_item("address", address_line(state)));
  menu.push_back(separator());
  menu.push_back(devices_submenu(state.clients, english));
  menu.push_back(boards_submenu(state.layout, english));
  menu.push_back(separator());
  menu.push_back(action_item("show", std::string(kShow.in(english))));
  menu.push_back(action_item("qr", std::string(kQr.in(english))));
  menu.push_back(action_item("settings", std::string(kSettings.in(english))));
  menu.push_back(separator());
  menu.push_back({"autostart",
                  std::string(kAutostart.in(english)),
                  TrayItemKind::check,
                  true,
                  state.autostart_enabled,
                  {}});
  menu.push_back(separator());
  menu.push_back(action_item("quit", std::string(kQuit.in(english))));
  return menu;
}

}  // namespace ostrel
