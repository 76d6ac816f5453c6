#include "app/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "actions/action_messages.hpp"
#include "actions/action_operations.hpp"
#include "actions/button_runner.hpp"
#include "actions/custom_data_feed.hpp"
#include "actions/metrics_feed.hpp"
#include "audio/audio_messages.hpp"
#include "audio/audio_tasks.hpp"
#include "clip/blob_endpoint.hpp"
#include "clip/clip_routes.hpp"
#include "core/app_prefs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "device/lan_address.hpp"
#include "device/ws_server.hpp"
#include "shell/app_config.hpp"
#include "shell/clipboard_services.hpp"
#include "shell/dialogs.hpp"
#include "shell/dispatcher.hpp"
#include "shell/display_title.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/input_permission.hpp"
#include "shell/services.hpp"
#include "shell/single_instance.hpp"

namespace ostrel {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// The configuration is one large routine; it gets a thread with a generous stack.
AppConfig build_config_on_large_stack() {
  struct Job {
    std::optional<AppConfig> config;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->config = create_generated_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "failed to create the generated configuration\n");
    std::exit(101);
  }
  return std::move(*job.config);
}

bool has_hidden_argument(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--hidden")
      return true;
  }
  return false;
}

// A second launch shows the running instance's window; its arguments are not looked at. One
// that arrives before the window exists, or before a hidden start has hidden it, is kept and
// honoured once setup has decided on the window.
struct RunningShell {
  std::mutex lock;
  std::weak_ptr<GtkShell> shell;
  bool launch_arrived = false;

  void on_launch() {
    std::lock_guard guard(lock);
    launch_arrived = true;
    if (auto running = shell.lock())
      (void)running->show_main_window();
  }

  bool any_launch_arrived() {
    std::lock_guard guard(lock);
    return launch_arrived;
  }
};

}  // namespace

Status setup(const std::shared_ptr<GtkShell>& shell, DesktopServices& services) {
  apply_app_prefs(load_app_prefs(*shell));
  if (run_in_background_flag().load(std::memory_order_relaxed)) {
    if (auto tray = services.commands().create_tray(); !tray)
      return tray;
  }
  if (shell->identifier().ends_with(".dev")) {
    shell->set_window_title(display_title(shell->identifier()));
  }
  if (run_in_background_flag().load(std::memory_order_relaxed) &&
      has_hidden_argument(shell->args())) {
    (void)shell->hide_to_background();
  } else {
    (void)shell->show_window_only();
  }

  AppRef app = shell;
  register_action_messages();
  register_audio_messages([](AppHandle& handle, const std::string& action) {
    return action_operations().press_media_key(handle, action);
  });
  register_clip_messages();
  install_clipboard_services();
  remove_stale_uploads(*app);
  spawn(run_ws_server(app));
  auto dir = app_config_dir(*shell);
  if (!dir)
    return fail("Failed to resolve config dir: " + dir.error().text());
  spawn(run_metrics_loop(*dir));
  spawn(run_custom_data_loop(*dir));
  spawn(run_pc_volume_loop());
  spawn(watch_lan_ip(app));
  spawn(run_now_playing_loop());
  spawn(start_audio_server(app));
  app->listen("trigger-macro",
              [app](const std::string& payload) { handle_trigger_macro(app, payload); });
  return {};
}

int run(std::vector<std::string> args) {
  auto running = std::make_shared<RunningShell>();
  std::optional<InstanceClaim> claim;
  if (auto launch = current_launch()) {
    auto claimed = claim_single_instance(SingleInstanceSettings{std::string(kBundleIdentifier), {}},
                                         *launch, [running](Launch) { running->on_launch(); });
    if (claimed && claimed->handed_over())
      return 0;
    if (claimed) {
      claim = std::move(*claimed);
    } else {
      write_log("warn", "app", "single instance: " + claimed.error());
    }
  }

  AppConfig config = build_config_on_large_stack();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 1;
  }
  log_input_session();
  auto shell = std::make_shared<GtkShell>(std::move(config), std::move(args));
  {
    std::lock_guard guard(running->lock);
    running->shell = shell;
  }
  install_action_operations();
  auto services = std::make_shared<DesktopServices>(shell);
  AppRef app = shell;
  shell->add_shell_operations(make_dialog_operations(shell));
  shell->add_shell_operations(services->operations());
  shell->set_tray_refresher([services] { return services->refresh_tray(); });
  if (services->commands().apply_shortcut_capture) {
    shell->set_shortcut_capture(services->commands().apply_shortcut_capture);
  }
  shell->set_command_handler(
      [app, services](const std::string& command, const Json& call_args, BridgeReply reply) {
        return dispatch_ui_command(app, services->commands(), command, call_args, std::move(reply));
      });
  shell->set_close_handler([weak_services = std::weak_ptr<DesktopServices>(services)] {
    auto live = weak_services.lock();
    if (!live)
      return false;
    if (run_in_background_flag().load(std::memory_order_relaxed))
      live->close_to_background();
    else
      live->orderly_quit().quit(0);
    return true;
  });
  services->orderly_quit().quit_on_signals();
  // Once the loop runs: setup must not run before the event loop is ready.
  shell->post_to_main_loop([shell, services, running] {
    if (auto ready = setup(shell, *services); !ready) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   ready.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    // A later launch handed over before this point (even before the window existed) asked
    // for the window; a hidden start must not swallow it.
    if (running->any_launch_arrived())
      (void)shell->show_main_window();
  });
  return shell->run();
}

}  // namespace ostrel
