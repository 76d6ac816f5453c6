/*
 * Assembles the shell's configuration from build constants, the embedded assets and a table of
 * allowed operations. The table is flattened into sorted "group:operation" strings, which the
 * permission check later searches. The page's security policy is built from the script hashes that
 * come with the embedded assets.
 */
#include "shell/app_config.hpp"

#include <algorithm>

#include "core/app_handle.hpp"
#include "shell/embedded_assets.hpp"

namespace ostrel {

namespace {

// Operations the page's window may call, by service group.
constexpr std::pair<std::string_view, std::string_view> kPermissionGroups[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
     "version app_version"},
    {"autostart", "disable enable is_enabled"},
    {"dialog", "message open save"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "exit restart"},
    {"resources", "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
     "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview",
     "get_all_webviews internal_toggle_devtools set_webview_zoom webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
     "outer_size primary_monitor scale_factor scene_identifier set_min_size set_size theme "
     "title"},
};

// Splits each group's list at single spaces: "disable enable is_enabled" under "autostart" yields
// "autostart:disable", "autostart:enable" and "autostart:is_enabled". Names must be separated by
// exactly one space, as a double space would add an entry with an empty operation.
std::vector<std::string> resolve_permissions() {
  std::vector<std::string> permissions;
  for (const auto& [group, operations] : kPermissionGroups) {
    std::string_view rest = operations;
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      // For the last name `space` is npos, and substr then takes the whole remainder.
      permissions.push_back(std::string(group) + ":" + std::string(rest.substr(0, space)));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  // The binary search in is_permitted relies on this order.
  std::sort(permissions.begin(), permissions.end());
  return permissions;
}

}  // namespace

// script-src has to stay the last directive and go without a closing semicolon, because the hashes
// are appended straight onto it. They are added verbatim, so each must already be a complete,
// quoted CSP source; empty ones are skipped.
std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string policy =
      "default-src 'self' 'unsafe-inline'; "
      "connect-src 'self' ws: wss: http: https:; "
      "img-src 'self' data:; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'";
  for (const auto hash : script_hashes) {
    if (!hash.empty())
      policy.append(" ").append(hash);
  }
  return policy;
}

// Fields not assigned here keep the defaults from their declarations, among them the window's
// sizes and the product name.
AppConfig create_generated_context() {
  AppConfig config;
  config.version = std::string(kAppVersion);
  config.identifier = std::string(kBundleIdentifier);
  config.updater.endpoint = std::string(kUpdateEndpoint);
  config.content_security_policy = content_security_policy(embedded_assets().script_hashes);
  config.permissions = resolve_permissions();
  config.dev_server_url = "http://localhost:1420";
  return config;
}

// The match is exact and case-sensitive, with no wildcards. Code that adds to `permissions` must
// keep it sorted, or entries that are present may not be found.
bool is_permitted(const AppConfig& config, std::string_view group, std::string_view operation) {
  const std::string wanted = std::string(group) + ":" + std::string(operation);
  return std::binary_search(config.permissions.begin(), config.permissions.end(), wanted);
}

}  // namespace ostrel
