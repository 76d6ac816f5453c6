/*
 * Turns a clicked tray item's id into its action: fixed ids are compared whole, while device and
 * board ids carry their target after a prefix. Most actions finish within the click, but a board
 * switch continues as a spawned task. Autostart and board changes end by refreshing the tray, so
 * the menu shows stored state.
 */
#include "shell/tray_actions.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "device/board_requests.hpp"
#include "device/client_registry.hpp"
#include "shell/tray_menu.hpp"

namespace ostrel {

namespace {

void toggle_autostart(AppHandle& app, AutostartControl& autostart) {
  auto enabled = autostart.is_enabled();
  // A state that cannot be read counts as off, so the click then tries to enable.
  const bool on = enabled.has_value() && *enabled;
  Status changed = on ? autostart.disable() : autostart.enable();
  if (!changed)
    write_log("warn", "app", "toggle autostart from tray failed: " + changed.error());
  // Rebuilt either way: the check mark GTK flipped on click must show the real state.
  (void)app.refresh_tray();
}

}  // namespace

void handle_tray_menu_event(const TrayServices& services, std::string_view item_id) {
  AppRef app = services.app.lock();
  if (!app)
    return;
  if (item_id == "show") {
    (void)app->show_main_window();
  } else if (item_id == "qr" || item_id == "settings") {
    (void)app->show_main_window();
    (void)app->emit(kTrayOpenEvent, to_compact_json(Json(item_id)));
  } else if (item_id == "autostart") {
    if (services.autostart)
      toggle_autostart(*app, *services.autostart);
  } else if (item_id == "quit") {
    if (services.exit)
      services.exit->exit_app(0);
  } else if (item_id.starts_with(kDeviceItemPrefix)) {
    (void)client_registry().disconnect_client(item_id.substr(kDeviceItemPrefix.size()));
  } else if (item_id.starts_with(kBoardItemPrefix)) {
    // The id is copied because the task may outlive the view the caller passed.
    spawn(switch_board_from_tray(std::move(app),
                                 std::string(item_id.substr(kBoardItemPrefix.size()))));
  }
}

Task<void> switch_board_from_tray(AppRef app, std::string board_id) {
  Status switched = co_await switch_board(app, std::move(board_id));
  if (!switched)
    write_log("warn", "app", "switch board from tray failed: " + switched.error());
  (void)app->refresh_tray();
}

}  // namespace ostrel
