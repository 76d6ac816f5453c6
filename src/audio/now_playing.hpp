#pragma once
#include <string>

#include "core/runtime.hpp"

namespace ostrel {

// A media key asked for by a device ("play_pause", "next", ...).
Task<void> handle_media_control(std::string action);
// Wakes the now-playing publisher so devices get the current state soon.
void request_now_playing_refresh();

}  // namespace ostrel
