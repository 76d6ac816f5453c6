#pragma once
#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// The system's paste shortcut.
inline constexpr const char* kPasteShortcut = "Ctrl+V";

// Presses a shortcut on the main thread (key synthesis sits beside this layer, so the program
// installs it at start).
using ShortcutPress = Task<Status> (*)(AppHandle& app, const char* shortcut);
void install_shortcut_press(ShortcutPress press);

// Waits 80 ms (the target application settles after the clipboard changed), then presses
// the paste shortcut on the main thread.
Task<Status> paste_via_shortcut(AppHandle& app);

}  // namespace ostrel
