#include "shell/services.hpp"

#include <future>

#include "actions/action_operations.hpp"
#include "actions/button_runner.hpp"
#include "actions/button_sounds.hpp"
#include "actions/key_synthesis.hpp"
#include "actions/main_thread.hpp"
#include "actions/media_keys.hpp"
#include "actions/process_actions.hpp"
#include "actions/shortcut_capture.hpp"
#include "actions/system_volume.hpp"
#include "audio/audio_tasks.hpp"
#include "audio/output_claims.hpp"
#include "core/button_config.hpp"
#include "core/log.hpp"
#include "platform/hotkey_capture.hpp"
#include "platform/installed_apps.hpp"
#include "platform/now_playing_source.hpp"
#include "shell/autostart.hpp"
#include "shell/call_args.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/input_permission.hpp"
#include "shell/tray_icon.hpp"

namespace ostrel {

namespace {

class AutostartAdapter final : public AutostartControl {
 public:
  explicit AutostartAdapter(const std::string& identifier)
      : autostart_(AutostartSettings{
            identifier, std::string(kDisplayName), std::string(kProductDescription), {}}) {}
  Expected<bool, std::string> is_enabled() override { return autostart_.is_enabled(); }
  Status enable() override { return autostart_.enable(); }
  Status disable() override { return autostart_.disable(); }

 private:
  Autostart autostart_;
};

class ShellExit final : public AppExit {
 public:
  explicit ShellExit(std::weak_ptr<OrderlyQuit> quit) : quit_(std::move(quit)) {}
  void exit_app(int code) override {
    if (auto quit = quit_.lock())
      quit->quit(code);
  }

 private:
  std::weak_ptr<OrderlyQuit> quit_;
};

// The keyboard grab of the main window while the page records a shortcut.
class WindowKeyboardGrab final : public HotkeyCapture {
 public:
  explicit WindowKeyboardGrab(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
  Token push() override {
    auto shell = shell_.lock();
    return shell && shell->grab_keyboard() ? 1 : 0;
  }
  void pop(Token token) override {
    if (auto shell = shell_.lock(); shell && token != 0)
      shell->ungrab_keyboard();
  }

 private:
  std::weak_ptr<GtkShell> shell_;
};

std::string json_text(const Json& value) {
  return to_compact_json(value);
}

Json update_info_json(const UpdateInfo& info) {
  Json json = Json::object();
  json["version"] = info.version;
  json["currentVersion"] = info.current_version;
  if (!info.pub_date.empty())
    json["date"] = info.pub_date;
  if (!info.notes.empty())
    json["body"] = info.notes;
  return json;
}

// Runs blocking work on the pool and answers the page with its result.
template <class Work>
void reply_from_pool(BridgeReply reply, Work work) {
  auto task = [](BridgeReply done, Work job) -> Task<void> {
    done(co_await run_blocking(std::move(job)));
  };
  spawn(task(std::move(reply), std::move(work)));
}

}  // namespace

DesktopServices::DesktopServices(const std::shared_ptr<GtkShell>& shell)
    : shell_(shell),
      quit_(std::make_shared<OrderlyQuit>(shell)),
      autostart_(std::make_shared<AutostartAdapter>(shell->identifier())) {
  TrayServices tray_services{shell, autostart_, std::make_shared<ShellExit>(quit_)};
  tray_ = std::make_unique<GtkTray>(std::move(tray_services), draw_app_icon());

  install_hotkey_capture(std::make_shared<WindowKeyboardGrab>(shell));
  commands_.apply_shortcut_capture = [](bool enabled) { apply_shortcut_capture(enabled); };
  commands_.has_tray = [this] { return tray_->exists(); };
  commands_.create_tray = [this] { return tray_->create(); };
  commands_.remove_tray = [this] { tray_->remove(); };
  commands_.system_volume_readable = [] { return read_system_volume().has_value(); };
  commands_.open_external_link = [](const std::string& url) { return open_external_link(url); };
  commands_.list_apple_shortcuts = []() -> Task<Expected<Json, std::string>> {
    auto names = co_await list_apple_shortcuts();
    if (!names)
      co_return fail(std::move(names).error());
    co_return Json(*names);
  };
  commands_.list_installed_apps = []() -> Task<Expected<OrderedJson, std::string>> {
    auto read = [] {
      OrderedJson list = OrderedJson::array();
      for (const auto& app : list_installed_apps(desktop_data_dirs()))
        list.push_back(app.to_json());
      return list;
    };
    co_return co_await run_blocking(std::move(read));
  };
  commands_.get_audio_outputs = [] { return get_audio_outputs(); };
  commands_.sync_audio_server = [](AppRef app, const Json& layout) {
    return sync_audio_server(std::move(app), layout);
  };
  commands_.execute_button_action = execute_page_button;
  commands_.open_accessibility_settings = [] { return open_accessibility_settings(); };
  commands_.probe_input_permission = [] { return probe_input_permission(); };
  commands_.request_input_permission = [] { return request_input_permission(); };
  commands_.get_input_permission_diagnostics = [weak = shell_]() -> std::string {
    auto live = weak.lock();
    if (!live)
      return "null";
    return to_compact_json(get_input_permission_diagnostics(*live).to_json());
  };
}

Status DesktopServices::refresh_tray() {
  auto shell = shell_.lock();
  if (!shell)
    return {};
  if (g_main_context_is_owner(g_main_context_default()))
    return tray_->refresh();
  // From a runtime worker: at most one build waits on the main thread, and it reads the state
  // when it runs, so a burst of changes costs one build and nobody waits for it.
  if (tray_refresh_pending_.exchange(true, std::memory_order_acq_rel))
    return {};
  auto posted = shell->run_on_main_thread([this] {
    tray_refresh_pending_.store(false, std::memory_order_release);
    (void)tray_->refresh();
  });
  if (!posted)
    tray_refresh_pending_.store(false, std::memory_order_release);
  return posted;
}

void DesktopServices::close_to_background() {
  auto shell = shell_.lock();
  if (!shell)
    return;
  if (tray_->host_present()) {
    (void)shell->hide_to_background();
    return;
  }
  if (!reported_no_tray_host_) {
    reported_no_tray_host_ = true;
    write_log("warn", "app",
              "no tray host shows the tray icon: closing the window minimises it instead of "
              "hiding it");
  }
  (void)shell->minimize_main_window();
}

ShellOperations DesktopServices::operations() {
  using Reply = Expected<std::string, std::string>;
  // To add an operation: one entry here, and its name in the permissions of app_config.cpp.
  return {
      {"autostart:is_enabled",
       [this](const Json&, BridgeReply reply) {
         auto enabled = autostart_->is_enabled();
         reply(enabled ? Reply(json_text(Json(*enabled))) : Reply(fail(enabled.error())));
       }},
      {"autostart:enable",
       [this](const Json&, BridgeReply reply) {
         auto changed = autostart_->enable();
         reply(changed ? Reply(std::string("null")) : Reply(fail(changed.error())));
       }},
      {"autostart:disable",
       [this](const Json&, BridgeReply reply) {
         auto changed = autostart_->disable();
         reply(changed ? Reply(std::string("null")) : Reply(fail(changed.error())));
       }},
      {"updater:check",
       [this](const Json&, BridgeReply reply) {
         reply_from_pool(std::move(reply), [this]() -> Reply {
           auto offered = updater_.check();
           if (!offered)
             return fail(std::move(offered).error());
           std::lock_guard guard(update_lock_);
           offered_update_ = *offered;
           return offered_update_ ? json_text(update_info_json(*offered_update_)) : "null";
         });
       }},
      {"updater:download_and_install",
       [this](const Json& args, BridgeReply reply) {
         download_and_install(args, std::move(reply));
       }},
      {"process:restart",
       [this](const Json&, BridgeReply reply) {
         quit_->restart([reply = std::move(reply)] {
           auto restarted = Updater::restart();  // returns only when it failed
           reply(fail(restarted ? std::string("restart failed") : restarted.error()));
         });
       }},
  };
}

void DesktopServices::download_and_install(const Json& args, BridgeReply reply) {
  auto given = CallArgs("updater:download_and_install", args).optional_text("channel");
  if (!given) {
    reply(fail(std::move(given).error()));
    return;
  }
  const std::string channel = given->value_or("");
  reply_from_pool(std::move(reply), [this, channel]() -> Expected<std::string, std::string> {
    std::optional<UpdateInfo> update;
    {
      std::lock_guard guard(update_lock_);
      update = offered_update_;
    }
    if (!update)
      return fail("no update has been found to install");
    auto shell = shell_.lock();
    auto progress = [shell, channel](const DownloadEvent& event) {
      if (!shell)
        return;
      Json payload = Json::object();
      payload["channel"] = channel;
      Json data = Json::object();
      if (event.kind == DownloadEvent::Kind::started) {
        payload["event"] = "Started";
        if (event.content_length)
          data["contentLength"] = *event.content_length;
      } else if (event.kind == DownloadEvent::Kind::progress) {
        payload["event"] = "Progress";
        data["chunkLength"] = event.chunk_length;
      } else {
        payload["event"] = "Finished";
      }
      payload["data"] = std::move(data);
      (void)shell->emit("__ostrel-updater", to_compact_json(payload));
    };
    auto installed = updater_.download_and_install(*update, progress);
    if (!installed)
      return fail(std::move(installed).error());
    return std::string("null");
  });
}

Task<Status> execute_page_button(AppRef app, Json button) {
  auto config = button_config_from_json(button);
  if (!config)
    co_return fail(std::move(config).error());
  co_return co_await run_button(std::move(app), std::move(*config));
}

void install_action_operations() {
  ActionOperations& ops = action_operations();
  ops.run_shortcut = [](AppHandle& app, const std::string& shortcut) {
    return call_on_main_thread(app, [shortcut] { return run_shortcut(shortcut); });
  };
  ops.press_media_key = [](AppHandle& app, const std::string& action) {
    return send_media_key(host_now_playing(), action, [&app, action] {
      return call_on_main_thread(app, [action] { return press_media_key(action); });
    });
  };
  ops.type_text = [](AppHandle& app, const std::string& text) {
    return call_on_main_thread(app, [text] { return type_text(text); });
  };
  ops.set_system_volume = [](float level) { return set_system_volume(level); };
  ops.broadcast_master_volume = [](float level) { return broadcast_master_volume(level); };
  ops.open_application = [](const std::string& path) { return open_application(path); };
  ops.run_shell_command = [](std::string command) { return run_shell_command(std::move(command)); };
  ops.open_external_link = [](const std::string& url) { return open_external_link(url); };
  ops.run_system_action = [](const std::string& action) { return run_system_action(action); };
  ops.run_apple_shortcut = [](std::string name) { return run_apple_shortcut(std::move(name)); };
  ops.play_sound = [](const std::string& file) { return play_sound(file); };
}

}  // namespace ostrel
