#pragma once
// What the tray needs from the rest of the shell besides the application handle: the
// start-at-login service and the way to end the program. Both are implemented elsewhere.

#include <memory>
#include <string>

#include "core/app_handle.hpp"
#include "core/expected.hpp"

namespace ostrel {

class AutostartControl {
 public:
  virtual ~AutostartControl() = default;
  virtual Expected<bool, std::string> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class AppExit {
 public:
  virtual ~AppExit() = default;
  // Ends the event loop and the process with `code` once the page and the devices were told
  // (within a short bound); nothing else of the core is stopped first.
  virtual void exit_app(int code) = 0;
};

struct TrayServices {
  // Weak: the shell that owns the tray also owns the handle, and a strong reference here
  // would keep both alive for ever.
  std::weak_ptr<AppHandle> app;
  std::shared_ptr<AutostartControl> autostart;
  std::shared_ptr<AppExit> exit;
};

}  // namespace ostrel
