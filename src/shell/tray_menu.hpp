#pragma once
// The tray menu as plain data. Everything it shows is decided here, without GTK, so texts
// and structure are checked without a display; the GTK side only draws the items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "device/lan_address.hpp"
#include "shell/tray_services.hpp"

namespace ostrel {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayOpenEvent = "tray-open";
// Item ids of variable items start with these; the rest is the conn or the board id.
inline constexpr std::string_view kDeviceItemPrefix = "dev:";
inline constexpr std::string_view kBoardItemPrefix = "board:";

enum class TrayItemKind {
  action,     // clickable
  check,      // clickable, with a check mark
  separator,  // no id, no text
  submenu,    // holds `children`
  text,       // shown, never clickable
};

struct TrayItem {
  std::string id;
  std::string label;
  TrayItemKind kind = TrayItemKind::action;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayItem> children;

  friend bool operator==(const TrayItem&, const TrayItem&) = default;
};

// What one build of the menu reads, taken at one moment.
struct TrayState {
  Json clients = Json::array();  // the `get_clients` array
  Json layout = Json::object();  // `current_layout`
  std::optional<Ipv4Address> lan_ip;
  std::optional<std::uint16_t> running_port;
  bool autostart_enabled = false;
  bool english = false;
};

// The state from its owners: the client registry, the LAN address, the listener record, the
// stored layout, the start-at-login service (an error reads as off) and the language. Blocking
// but short (reads "layout.json", opens one socket).
TrayState read_tray_state(const AppHandle& app, AutostartControl& autostart);

// The 13 entries, top to bottom, in the state's language.
std::vector<TrayItem> build_tray_menu(const TrayState& state);

}  // namespace ostrel
