#pragma once
// What a private X server's screen was asked to show again: every rectangle the server
// reports as damaged (XDamage on the root window), as the window's painting reaches it.

#include <memory>
#include <string>
#include <vector>

#include "support/window_typist.hpp"

namespace ostrel::testing {

class DamageWatcher {
 public:
  // Opens its own connection to `display` (empty: $DISPLAY) and starts watching.
  explicit DamageWatcher(const std::string& display = {});
  ~DamageWatcher();
  DamageWatcher(const DamageWatcher&) = delete;
  DamageWatcher& operator=(const DamageWatcher&) = delete;

  bool ready() const;
  // The rectangles damaged since the last call (screen coordinates).
  std::vector<WindowRect> take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::testing
