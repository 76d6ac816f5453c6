#include "shell/orderly_quit.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "device/board_requests.hpp"
#include "device/client_registry.hpp"
#include "device/devices_going_away.hpp"
#include "shell/gtk_shell.hpp"

namespace ostrel {

namespace {

// What the engine does when a page is unloaded: the page's listeners write what they kept
// for later.
constexpr const char* kPageGoingAway =
    "window.dispatchEvent(new PageTransitionEvent('pagehide',{persisted:false}));";

// The page's step, the devices' step and the saving of board and accent changes devices asked
// for just before; `then` runs once, when all are done or the bound has passed. Main thread only.
struct Countdown {
  std::function<void()> then;
  int left = 3;

  void step_done() {
    if (--left == 0)
      finish();
  }
  void finish() {
    if (auto run = std::exchange(then, nullptr))
      run();
  }
  void give_up() {
    if (left > 0 && then)
      write_log("warn", "app",
                "quitting before " + std::to_string(left) +
                    " of its steps ended (page, devices, "
                    "layout changes)");
    finish();
  }
};

Task<void> close_devices_then(std::weak_ptr<GtkShell> weak, std::shared_ptr<Countdown> countdown) {
  co_await close_devices_going_away(OrderlyQuit::kDevicesBound);
  if (auto shell = weak.lock())
    shell->post_to_main_loop([countdown] { countdown->step_done(); });
}

Task<void> save_layout_changes_then(std::weak_ptr<GtkShell> weak,
                                    std::shared_ptr<Countdown> countdown) {
  co_await layout_changes_applied();
  if (auto shell = weak.lock())
    shell->post_to_main_loop([countdown] { countdown->step_done(); });
}

}  // namespace

void OrderlyQuit::quit(int code) {
  wind_down([weak = shell_, code] {
    if (auto shell = weak.lock())
      shell->exit(code);
  });
}

void OrderlyQuit::restart(std::function<void()> restart) {
  wind_down([self = shared_from_this(), restart = std::move(restart)] {
    restart();
    write_log("warn", "app", "the restart failed; devices may connect again");
    client_registry().welcome_again();
    self->winding_down_ = false;
  });
}

void OrderlyQuit::wind_down(std::function<void()> then) {
  if (winding_down_)
    return;
  auto shell = shell_.lock();
  if (!shell) {
    then();
    return;
  }
  winding_down_ = true;
  auto countdown = std::make_shared<Countdown>(Countdown{std::move(then)});
  shell->evaluate_script_then(kPageGoingAway, [countdown] { countdown->step_done(); });
  spawn(close_devices_then(shell, countdown));
  spawn(save_layout_changes_then(shell, countdown));
  // A page that never answers ends its step with the bound.
  using Held = std::shared_ptr<Countdown>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kPageBound.count()),
      +[](gpointer data) -> gboolean {
        static_cast<Held*>(data)->get()->give_up();
        return G_SOURCE_REMOVE;
      },
      new Held(countdown), +[](gpointer data) { delete static_cast<Held*>(data); });
}

void OrderlyQuit::quit_on_signals() {
  using Held = std::weak_ptr<OrderlyQuit>;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    // Kept for the loop's life: a second signal while winding down lands here, not in the
    // default action.
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal_number,
        +[](gpointer data) -> gboolean {
          if (auto quit = static_cast<Held*>(data)->lock()) {
            if (!quit->winding_down_)
              write_log("info", "app", "quitting on a termination signal");
            quit->quit(0);
          }
          return G_SOURCE_CONTINUE;
        },
        new Held(weak_from_this()), +[](gpointer data) { delete static_cast<Held*>(data); });
  }
}

}  // namespace ostrel
