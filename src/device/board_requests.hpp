#pragma once
// Changes of the stored layout that devices, button actions and the tray ask for: switching
// the active board and setting the active board's accent colour. One task applies them in the
// order asked: the changes that arrive while a save is under way are applied together next,
// with one save and one layout to the devices, and layouts go out at a bounded rate however
// fast the changes come (see layout_change_queue.hpp for how they merge).

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "device/session_outbox.hpp"

namespace ostrel {

// Makes the board active, saves, then tells the page ("board-changed"), the tray and every
// device. An unknown id is "native.boardNotFound|<id>"; the active one changes nothing. While
// "layout.json" cannot be read it is "native.layoutUnreadableChange|<path>" and nothing is
// written.
Task<Status> switch_board(AppRef app, std::string board_id);

// "#" and six hexadecimal digits, either case.
bool is_valid_accent_color(std::string_view color);

// Device requests. They complete once the change is queued, which waits only while a flood of
// different changes fills the queue. Failures reach every device as an error toast, except the
// refusal while "layout.json" cannot be read, which goes to the asking `device` alone (to
// every device when it is not given).
Task<void> handle_set_board(AppRef app, std::string board_id, SessionOutbox device = nullptr);
Task<void> handle_set_accent(AppRef app, std::optional<std::string> color,
                             SessionOutbox device = nullptr);

// Completes once every change asked before the call has been applied or refused.
Task<void> layout_changes_applied();

}  // namespace ostrel
