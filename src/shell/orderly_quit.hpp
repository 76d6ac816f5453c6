#pragma once
// How the program ends when asked to (the tray's Quit, closing the window outside background
// mode, SIGTERM and SIGINT) and before it restarts itself: the page writes what it keeps for
// later (the layout draft), board and accent changes already asked for are saved, and devices
// get a "going away" close instead of a dropped connection. Each step has a short bound: a
// page or a device that does not answer cannot hold the program.

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

class GtkShell;

class OrderlyQuit : public std::enable_shared_from_this<OrderlyQuit> {
 public:
  // How long devices get to take their close frame.
  static constexpr std::chrono::milliseconds kDevicesBound{1000};
  // How long the page and the saving of queued changes get. They answer within milliseconds
  // unless the machine is busy; the bound only ends the wait for a page that hangs.
  static constexpr std::chrono::milliseconds kPageBound{5000};

  explicit OrderlyQuit(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}

  // Main thread. Ends the event loop with `code` once the page and the devices are done. A
  // request while the program winds down already changes nothing.
  void quit(int code);
  // Main thread. The same steps, then `restart`; when that returns (the restart failed),
  // devices are welcome again and a later quit runs the steps anew.
  void restart(std::function<void()> restart);
  // Main thread: SIGTERM and SIGINT quit with 0 as quit() does.
  void quit_on_signals();

 private:
  // Starts both steps unless the program winds down already; `then` runs once, on the main
  // thread.
  void wind_down(std::function<void()> then);

  std::weak_ptr<GtkShell> shell_;
  bool winding_down_ = false;  // main thread
};

}  // namespace ostrel
