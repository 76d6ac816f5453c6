#include "shell/dispatcher.hpp"

#include <algorithm>

#include "core/app_prefs.hpp"
#include "core/button_config.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/layout_store.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/server_config.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_registry.hpp"
#include "device/lan_address.hpp"
#include "device/ws_listener_status.hpp"
#include "device/ws_message.hpp"
#include "shell/call_args.hpp"

namespace ostrel {

namespace {

using Result = Expected<std::string, std::string>;

// A reply is JSON text: typed records keep their field order that way.
Result reply_of(const Json& value) {
  return to_compact_json(value);
}
Result reply_of(const OrderedJson& value) {
  return to_compact_json(value);
}
const Result kNull = std::string("null");

// "pad.txt" -> "pad.json.tmp"; "pad" -> "pad.json.tmp"; ".pad" -> ".pad.json.tmp".
std::filesystem::path export_staging_path(const std::filesystem::path& chosen) {
  std::filesystem::path staging = chosen;
  const std::string name = chosen.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    staging += ".json.tmp";
  } else {
    staging.replace_filename(name.substr(0, dot) + ".json.tmp");
  }
  return staging;
}

Result export_layout(const std::string& path, const Json& layout) {
  const std::filesystem::path chosen = path;
  const auto staging = export_staging_path(chosen);
  auto written = write_file_synced(staging, to_pretty_json(layout));
  if (!written)
    return fail("Failed staging export: " + written.error().text());
  if (::rename(staging.c_str(), chosen.c_str()) != 0) {
    return fail("Failed committing export: " + IoError::from_errno(errno).text());
  }
  return kNull;
}

std::string server_info_json(const ServerConfig& config) {
  const auto status = read_ws_listener_status();
  const auto ip = detect_lan_ip();
  OrderedJson info = OrderedJson::object();
  info["ip"] = ip ? OrderedJson(to_string(*ip)) : OrderedJson(nullptr);
  info["port"] = config.wsPort;
  info["configuredWsPort"] = config.wsPort;
  info["runningWsPort"] =
      status.running_port ? OrderedJson(*status.running_port) : OrderedJson(nullptr);
  info["webEnabled"] = config.webEnabled;
  info["webPort"] = config.webPort;
  info["wsReady"] = status.ready;
  if (status.bind_error) {
    OrderedJson error = OrderedJson::object();
    error["port"] = status.bind_error->port;
    error["error"] = status.bind_error->error;
    info["wsBindError"] = std::move(error);
  } else {
    info["wsBindError"] = nullptr;
  }
  info["webReady"] = false;
  info["webBindError"] = nullptr;
  return to_compact_json(info);
}

Task<Result> run_task(AppRef app, const CommandServices* services, std::string command, Json raw) {
  const CallArgs args(command, raw);
  if (command == "save_layout_config") {
    auto layout = args.any("layout");
    if (!layout)
      co_return fail(std::move(layout).error());
    auto saved = co_await save_layout(*app, *layout);
    if (!saved)
      co_return fail(std::move(saved).error());
    if (services->sync_audio_server) {
      auto synced = co_await services->sync_audio_server(app, *layout);
      if (!synced) {
        write_log("error", "audio", "sync audio server failed: " + synced.error());
        co_await broadcast_toast(ToastPayload{"error", synced.error(), std::nullopt}.to_json());
      }
    }
    (void)app->refresh_tray();
    co_await broadcast_sync_layout(*layout);
    co_return kNull;
  }
  if (command == "load_layout_config") {
    // The layout the core has stored, for a page whose own storage holds none: null when
    // there is no file yet, the reader's error when it cannot be read.
    auto dir = app_config_dir(*app);
    if (!dir)
      co_return fail("Failed to resolve AppConfig: " + dir.error().text());
    auto work = [dir = *dir]() -> Result {
      std::error_code ec;
      if (!std::filesystem::exists(dir / kLayoutFileName, ec))
        return kNull;
      auto loaded = load_layout_from(dir);
      if (!loaded)
        return fail(std::move(loaded).error());
      return reply_of(*loaded);
    };
    co_return co_await run_blocking(std::move(work));
  }
  if (command == "set_audio_output") {
    auto client = args.text("clientId");
    if (!client)
      co_return fail(std::move(client).error());
    auto output = args.text("outputId");
    if (!output)
      co_return fail(std::move(output).error());
    Json payload = Json::object();
    payload["clientId"] = *client;
    payload["outputId"] = *output;
    co_await broadcast_message("set_audio_output", std::move(payload));
    co_return kNull;
  }
  if (command == "set_audio_target") {
    auto client = args.text("clientId");
    if (!client)
      co_return fail(std::move(client).error());
    co_await broadcast_audio_target(*client);
    co_return kNull;
  }
  if (command == "set_audio_volume") {
    auto client = args.text("clientId");
    if (!client)
      co_return fail(std::move(client).error());
    auto sync = args.optional_boolean("sync");
    if (!sync)
      co_return fail(std::move(sync).error());
    auto volume = args.optional_number("volume");
    if (!volume)
      co_return fail(std::move(volume).error());
    auto boost = args.optional_boolean("boost");
    if (!boost)
      co_return fail(std::move(boost).error());
    Json payload = Json::object();
    payload["clientId"] = *client;
    if (*sync)
      payload["sync"] = **sync;
    if (*volume)
      payload["volume"] = std::min(3.0, std::max(0.0, **volume));
    if (*boost)
      payload["boost"] = **boost;
    co_await broadcast_message("set_audio_volume", std::move(payload));
    co_return kNull;
  }
  if (command == "get_server_config") {
    auto config = co_await load_server_config(*app);
    if (!config)
      co_return fail(std::move(config).error());
    co_return reply_of(server_config_to_json(*config));
  }
  if (command == "save_server_config") {
    auto config =
        args.record("config", [](const Json& value) { return server_config_from_json(value); });
    if (!config)
      co_return fail(std::move(config).error());
    auto dir = app_config_dir(*app);
    if (!dir)
      co_return fail("Failed to resolve AppConfig: " + dir.error().text());
    auto written = co_await write_server_config(*dir, *config);
    if (!written)
      co_return fail(std::move(written).error());
    co_return kNull;
  }
  if (command == "export_layout_to_path") {
    auto path = args.text("path");
    if (!path)
      co_return fail(std::move(path).error());
    auto layout = args.any("layout");
    if (!layout)
      co_return fail(std::move(layout).error());
    auto work = [path = *path, layout = *layout] { return export_layout(path, layout); };
    co_return co_await run_blocking(std::move(work));
  }
  if (command == "execute_button_action") {
    auto button =
        args.record("button", [](const Json& value) { return button_config_from_json(value); });
    if (!button)
      co_return fail(std::move(button).error());
    if (!services->execute_button_action)
      co_return kNull;
    auto ran = co_await services->execute_button_action(app, raw["button"]);
    if (!ran)
      co_return fail(std::move(ran).error());
    co_return kNull;
  }
  if (command == "get_server_info") {
    auto config = co_await load_server_config(*app);
    const ServerConfig values = config ? *config : ServerConfig{};
    auto work = [values] { return server_info_json(values); };
    co_return Result(co_await run_blocking(std::move(work)));
  }
  if (command == "list_apple_shortcuts") {
    if (!services->list_apple_shortcuts)
      co_return std::string("[]");
    auto names = co_await services->list_apple_shortcuts();
    if (!names)
      co_return fail(std::move(names).error());
    co_return reply_of(*names);
  }
  if (command == "list_installed_apps") {
    if (!services->list_installed_apps) {
      write_log("warn", "app", "list_installed_apps: not supported on this platform");
      co_return std::string("[]");
    }
    auto apps = co_await services->list_installed_apps();
    if (!apps)
      co_return fail(std::move(apps).error());
    co_return reply_of(*apps);
  }
  co_return fail("command " + command + " not found");
}

constexpr std::string_view kTaskCommands[] = {
    "save_layout_config", "set_audio_output",     "set_audio_target",      "set_audio_volume",
    "get_server_config",  "save_server_config",   "export_layout_to_path", "execute_button_action",
    "get_server_info",    "list_apple_shortcuts", "list_installed_apps",   "load_layout_config"};

constexpr std::string_view kInlineCommands[] = {"get_audio_outputs",
                                                "get_clients",
                                                "disconnect_client",
                                                "set_shortcut_capture",
                                                "get_run_in_background",
                                                "refresh_tray",
                                                "set_run_in_background",
                                                "get_audio_normalize",
                                                "set_audio_normalize",
                                                "pc_volume_supported",
                                                "get_active_connection_count",
                                                "set_android_orientation",
                                                "open_accessibility_settings",
                                                "probe_input_permission",
                                                "get_input_permission_diagnostics",
                                                "request_input_permission",
                                                "resolve_shortcut",
                                                "read_clipboard_files",
                                                "open_external_link",
                                                "set_app_locale"};

Result set_pref_switch(AppHandle& app, const CallArgs& args, const char* key,
                       std::atomic<bool>& flag) {
  auto enabled = args.boolean("enabled");
  if (!enabled)
    return fail(std::move(enabled).error());
  auto saved = save_app_pref(app, key, *enabled);
  if (!saved)
    return fail(std::move(saved).error());
  flag.store(*enabled, std::memory_order_relaxed);
  return kNull;
}

Result run_inline(const AppRef& app, const CommandServices& services, const std::string& command,
                  const Json& raw) {
  const CallArgs args(command, raw);
  if (command == "get_audio_outputs") {
    return reply_of(services.get_audio_outputs ? services.get_audio_outputs() : Json::array());
  }
  if (command == "get_clients")
    return reply_of(client_registry().get_clients());
  if (command == "disconnect_client") {
    auto conn = args.text("conn");
    if (!conn)
      return fail(std::move(conn).error());
    return reply_of(Json(client_registry().disconnect_client(*conn)));
  }
  if (command == "set_shortcut_capture") {
    auto enabled = args.boolean("enabled");
    if (!enabled)
      return fail(std::move(enabled).error());
    if (services.apply_shortcut_capture) {
      (void)app->run_on_main_thread(
          [capture = services.apply_shortcut_capture, on = *enabled] { capture(on); });
    }
    return kNull;
  }
  if (command == "get_run_in_background")
    return reply_of(Json(run_in_background_flag().load()));
  if (command == "refresh_tray") {
    (void)app->refresh_tray();
    return kNull;
  }
  if (command == "set_run_in_background") {
    auto enabled = args.boolean("enabled");
    if (!enabled)
      return fail(std::move(enabled).error());
    auto result = set_pref_switch(*app, args, "runInBackground", run_in_background_flag());
    if (!result)
      return result;
    if (*enabled) {
      if (services.has_tray && !services.has_tray() && services.create_tray) {
        if (auto created = services.create_tray(); !created) {
          return fail(format_keyed_error("native.trayRebuildFailed", created.error()));
        }
      }
    } else {
      if (services.remove_tray)
        services.remove_tray();
      (void)app->show_main_window();
    }
    return kNull;
  }
  if (command == "get_audio_normalize")
    return reply_of(Json(audio_normalize_flag().load()));
  if (command == "set_audio_normalize") {
    return set_pref_switch(*app, args, "audioNormalize", audio_normalize_flag());
  }
  if (command == "pc_volume_supported") {
    return reply_of(
        Json(services.system_volume_readable ? services.system_volume_readable() : false));
  }
  if (command == "get_active_connection_count") {
    return reply_of(Json(client_registry().get_active_connection_count()));
  }
  if (command == "set_android_orientation") {
    auto mode = args.int32("mode");
    if (!mode)
      return fail(std::move(mode).error());
    return kNull;
  }
  if (command == "open_accessibility_settings") {
    if (!services.open_accessibility_settings)
      return kNull;
    auto opened = services.open_accessibility_settings();
    if (!opened)
      return fail(std::move(opened).error());
    return kNull;
  }
  if (command == "probe_input_permission") {
    return reply_of(
        Json(services.probe_input_permission ? services.probe_input_permission() : false));
  }
  if (command == "get_input_permission_diagnostics") {
    return services.get_input_permission_diagnostics
               ? Result(services.get_input_permission_diagnostics())
               : kNull;
  }
  if (command == "request_input_permission") {
    return reply_of(
        Json(services.request_input_permission ? services.request_input_permission() : false));
  }
  if (command == "resolve_shortcut") {
    auto path = args.text("lnkPath");
    if (!path)
      return fail(std::move(path).error());
    return fail("resolve_shortcut only supported on Windows");
  }
  if (command == "read_clipboard_files") {
    return fail("read_clipboard_files only supported on Windows");
  }
  if (command == "open_external_link") {
    auto url = args.text("url");
    if (!url)
      return fail(std::move(url).error());
    if (!services.open_external_link)
      return kNull;
    auto opened = services.open_external_link(*url);
    if (!opened)
      return fail(std::move(opened).error());
    return kNull;
  }
  if (command == "set_app_locale") {
    auto locale = args.text("locale");
    if (!locale)
      return fail(std::move(locale).error());
    set_english_locale(locale_language(*locale) != "vi");
    if (auto refreshed = app->refresh_tray(); !refreshed) {
      return fail(format_keyed_error("native.trayRebuildFailed", refreshed.error()));
    }
    return kNull;
  }
  return fail("command " + command + " not found");
}

}  // namespace

std::string locale_language(std::string_view locale) {
  const auto cut = locale.find_first_of("-_");
  std::string language(locale.substr(0, cut));
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return language;
}

bool dispatch_ui_command(const AppRef& app, const CommandServices& services,
                         const std::string& command, const Json& args, BridgeReply reply) {
  if (std::find(std::begin(kInlineCommands), std::end(kInlineCommands), command) !=
      std::end(kInlineCommands)) {
    reply(run_inline(app, services, command, args));
    return true;
  }
  if (std::find(std::begin(kTaskCommands), std::end(kTaskCommands), command) ==
      std::end(kTaskCommands)) {
    return false;
  }
  auto task = [](AppRef task_app, const CommandServices* task_services, std::string name, Json raw,
                 BridgeReply done) -> Task<void> {
    done(co_await run_task(std::move(task_app), task_services, std::move(name), std::move(raw)));
  };
  spawn(task(app, &services, command, args, std::move(reply)));
  return true;
}

}  // namespace ostrel
