#pragma once
// What a click on a tray menu item does.

#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "shell/tray_services.hpp"

namespace ostrel {

// Runs the item's action; called on the main thread for every click on an enabled item.
// Unknown ids, and every id once the application is gone, do nothing. A board item starts
// `switch_board_from_tray` on the runtime and returns without waiting for it.
void handle_tray_menu_event(const TrayServices& services, std::string_view item_id);

// Switches the active board; a failure is logged as a warning. The tray is rebuilt
// afterwards in both cases so its check marks show the stored active board again.
Task<void> switch_board_from_tray(AppRef app, std::string board_id);

}  // namespace ostrel
