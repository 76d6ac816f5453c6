#pragma once
// Knowing when the program that receives synthesized keys has read them. A client looks a key
// event's keycode up in the keymap only when it handles the event, possibly long after it was
// sent; a spare keycode rebound before then types the wrong character. Clients that follow the
// window-manager ping protocol (_NET_WM_PING; GTK, Qt, browsers) answer a ping only after
// every event queued before it, so their answer says that the earlier keys have been read.

#include <chrono>
#include <optional>
#include <vector>

#include "platform/linux/xlib.hpp"

namespace ostrel::x11 {

// The top-level window of the keyboard focus when it answers pings; none otherwise.
std::optional<Window> ping_receiver(Display* display);

// Pings each window and waits until every one has answered (a window that no longer exists
// counts as answered). False when the limit passes first. Other events that arrive on the
// connection meanwhile are dropped, so use a connection that expects none. Runs under the
// caller's error trap, and takes the errors of receivers that went away out of it.
bool wait_until_read(Display* display, const std::vector<Window>& receivers,
                     std::chrono::milliseconds limit);

}  // namespace ostrel::x11
