#pragma once
// Turning the system's own keyboard shortcuts off while the desktop page records a shortcut,
// so a combination such as Alt+Tab reaches the page instead of the desktop. The shell
// implements it (on Linux as a keyboard grab of the main window) and installs it at start.
// Main thread only.

#include <cstdint>
#include <memory>

namespace ostrel {

class HotkeyCapture {
 public:
  // What undoes one push; 0 means the push did not take effect and there is nothing to undo.
  using Token = std::uintptr_t;

  virtual ~HotkeyCapture() = default;
  virtual Token push() = 0;
  virtual void pop(Token token) = 0;
};

// Installs the shell's implementation (none: capturing does nothing); returns the previous.
std::shared_ptr<HotkeyCapture> install_hotkey_capture(std::shared_ptr<HotkeyCapture> capture);
std::shared_ptr<HotkeyCapture> installed_hotkey_capture();

}  // namespace ostrel
