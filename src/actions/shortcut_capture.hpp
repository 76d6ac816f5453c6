#pragma once
// The system's own keyboard shortcuts turned off while the desktop page records a shortcut.

#include "core/app_handle.hpp"

namespace ostrel {

// Main thread only. Enabling pushes the installed hot-key capture once (enabling again does
// not push again); disabling pops what the push returned; everything else does nothing.
void apply_shortcut_capture(bool enabled);

// Posts `apply_shortcut_capture` to the main thread without waiting (run at once when
// already there); a failure to post is dropped.
void set_shortcut_capture(AppHandle& app, bool enabled);

}  // namespace ostrel
