#pragma once
// Wires the program's parts together: the tray, start at login, the updater, the commands'
// services and the button actions' operations.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gtk_tray.hpp"
#include "shell/orderly_quit.hpp"
#include "shell/updater.hpp"

namespace ostrel {

class GtkShell;

// The shell's services that live as long as the program: owned by `run`.
class DesktopServices {
 public:
  explicit DesktopServices(const std::shared_ptr<GtkShell>& shell);
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

  const CommandServices& commands() const { return commands_; }
  // "autostart:*", "updater:*" and "process:restart" for the page.
  ShellOperations operations();
  // Builds the tray menu on the main thread at once; from another thread, queues one build
  // there (none when one is queued already) and returns without waiting.
  Status refresh_tray();
  // What closing the window does while running in background (main thread): hides it when a
  // tray host shows the icon that brings it back, else minimises it, since a hidden window
  // without a tray could not be reached again. The tray's absence is logged once.
  void close_to_background();
  // Ending the program and restarting it, with the page and the devices told first.
  OrderlyQuit& orderly_quit() { return *quit_; }

 private:
  void download_and_install(const Json& args, BridgeReply reply);
  std::weak_ptr<GtkShell> shell_;
  std::shared_ptr<OrderlyQuit> quit_;
  std::unique_ptr<GtkTray> tray_;
  std::atomic<bool> tray_refresh_pending_{false};
  std::shared_ptr<AutostartControl> autostart_;
  CommandServices commands_;
  Updater updater_;
  std::mutex update_lock_;
  std::optional<UpdateInfo> offered_update_;
  bool reported_no_tray_host_ = false;
};

// Fills action_operations() with this platform's operations.
void install_action_operations();

// The page's `execute_button_action`: the button read as the page sent it and run whole; the
// page is trusted, so nothing is checked against the saved layout.
Task<Status> execute_page_button(AppRef app, Json button);

}  // namespace ostrel
