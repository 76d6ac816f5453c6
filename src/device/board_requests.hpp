#pragma once
// Changes of the stored layout that devices, button actions and the tray ask for: switching
// the active board and setting the active board's accent colour.

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// Makes the board active, saves, then tells the page ("board-changed"), the tray and every
// device. An unknown id is "native.boardNotFound|<id>"; the active one changes nothing.
Task<Status> switch_board(AppRef app, std::string board_id);

// "#" and six hexadecimal digits, either case.
bool is_valid_accent_color(std::string_view color);

// Device requests: failures reach every device as an error toast.
Task<void> handle_set_board(AppRef app, std::string board_id);
Task<void> handle_set_accent(AppRef app, std::optional<std::string> color);

}  // namespace ostrel
