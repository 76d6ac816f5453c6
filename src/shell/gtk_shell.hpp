#pragma once
// The application shell on GTK 3 + WebKitGTK: the window "main" with the embedded page and the
// main-thread services the core uses. The page's messages go to its PageBridge, the core's
// own event listeners to its EventBus.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "shell/app_config.hpp"
#include "shell/event_bus.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_event_queue.hpp"

struct _GtkWidget;

namespace ostrel {

struct GtkShellParts;

class GtkShell final : public AppHandle, public std::enable_shared_from_this<GtkShell> {
 public:
  // gtk_init must have run. The window is created hidden.
  GtkShell(AppConfig config, std::vector<std::string> args);
  ~GtkShell() override;

  std::string identifier() const override { return config_.identifier; }
  std::string version() const override { return config_.version; }
  Status emit(std::string_view event, std::string payload_json) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  // Runs at once on the main thread (the one that built the shell); queued from any other.
  Status run_on_main_thread(std::function<void()> job) override;
  // Queued for the main loop even when called on the main thread.
  void post_to_main_loop(std::function<void()> job);
  Status show_main_window() override;
  // Shows the window without raising, focusing or un-minimising it (the start).
  Status show_window_only();
  // Minimises the window; it stays in the taskbar. Ends shortcut capture like hiding does.
  Status minimize_main_window();
  Status hide_to_background() override;
  Status refresh_tray() override;

  void set_command_handler(CommandHandler handler) {
    bridge_.set_command_handler(std::move(handler));
  }
  // Adds the table's operations; a name added before keeps its first handler.
  void add_shell_operations(ShellOperations operations);
  // Called on a close request of the window: true keeps the window (hidden).
  void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }
  void set_tray_refresher(std::function<Status()> refresher) {
    tray_refresher_ = std::move(refresher);
  }

  // Hiding the window ends shortcut capture.
  void set_shortcut_capture(std::function<void(bool)> capture) {
    shortcut_capture_ = std::move(capture);
  }

  const AppConfig& config() const { return config_; }
  const std::vector<std::string>& args() const { return args_; }
  bool window_visible() const;
  // The GTK window "main" (dialogs take it as their parent).
  _GtkWidget* window_widget() const;
  void set_window_title(const std::string& title);
  // Loads the page and runs the event loop until exit(); returns the exit code.
  int run();
  void load_page();
  void exit(int code);
  int exit_code() const { return exit_code_; }
  // What a person would see and do with the window (tests, diagnostics).
  std::string window_title() const;
  std::pair<int, int> window_size() const;
  void request_close();
  // A keyboard grab of the window while the page records a shortcut: the desktop's own
  // shortcuts (Alt+Tab and the like) then reach the page.
  bool grab_keyboard();
  void ungrab_keyboard();
  // Runs script in the page (tests and diagnostics).
  void evaluate_script(const std::string& script);
  // Main thread: runs script in the page; `done` runs on the main thread once the page has run
  // it or could not.
  void evaluate_script_then(const std::string& script, std::function<void()> done);
  // The origin of the page ("ostrel://localhost"); the view shows nothing else.
  const std::string& page_origin() const { return page_origin_; }
  // The address of the document the view shows now.
  std::string shown_uri() const;
  bool showing_page() const;

  // Handles one message posted by the page's bridge (main thread).
  void handle_bridge_message(const std::string& text, BridgeReply reply);

 private:
  // The window's own operations.
  ShellOperations window_operations();
  // Hands waiting events to the page, as many as it may have in hand (main thread).
  void hand_events_to_page();

  AppConfig config_;
  std::vector<std::string> args_;
  std::unique_ptr<GtkShellParts> parts_;
  PageBridge bridge_{config_};
  EventBus events_;
  PageEventQueue page_events_;
  std::function<bool()> close_handler_;
  std::function<Status()> tray_refresher_;
  std::function<void(bool)> shortcut_capture_;
  int exit_code_ = 0;
  std::thread::id main_thread_;
  std::string page_url_;
  std::string page_origin_;
};

}  // namespace ostrel
