/*
 * Runs the page's commands: dispatch_ui_command finds the name in one table, and the entry found
 * reads the arguments, runs its handler and replies with JSON text or an error. An inline command
 * replies before the dispatcher returns, while a task command is spawned and replies when its
 * coroutine ends. Handlers reach the app and the platform through CommandCall; a platform function
 * may be unset, and is then skipped or gives a neutral answer such as null, false or an empty
 * list. The switches kept as preferences are saved first and change their running flag only after
 * that.
 */
#include "shell/dispatcher.hpp"

#include <algorithm>

#include "core/app_prefs.hpp"
#include "core/button_config.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/layout_store.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process_wide.hpp"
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
// The JSON text null, which is the successful answer of a command that has nothing to tell.
const Result kNull = std::string("null");

// "pad.txt" -> "pad.json.tmp"; "pad" -> "pad.json.tmp"; ".pad" -> ".pad.json.tmp".
std::filesystem::path export_staging_path(const std::filesystem::path& chosen) {
  // The staging file stays in the folder of the chosen one, because rename cannot move a file from
  // one file system to another.
  std::filesystem::path staging = chosen;
  const std::string name = chosen.filename().string();
  // Only the last extension is replaced: "pad.v2.txt" gives "pad.v2.json.tmp". A dot in first
  // place marks a hidden file, not an extension, so that name is kept whole.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    staging += ".json.tmp";
  } else {
    staging.replace_filename(name.substr(0, dot) + ".json.tmp");
  }
  return staging;
}

// Writes the whole layout beside the target and then renames it into place, so an earlier export
// under that name stays intact if the writing fails halfway.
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
  // The configured port goes out under two keys. runningWsPort is the one the listener reports and
  // can differ from it, or be null when the listener reports none.
  info["port"] = config.wsPort;
  info["configuredWsPort"] = config.wsPort;
  info["runningWsPort"] =
      status.running_port ? OrderedJson(*status.running_port) : OrderedJson(nullptr);
  info["webEnabled"] = config.webEnabled;
  info["webPort"] = config.webPort;
  info["wsReady"] = status.ready;
  // The key is set in both branches, so the page finds null when there is no bind error and not a
  // missing key.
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

// What every command's handler gets besides its arguments.
struct CommandCall {
  AppRef app;
  // A bare pointer to the dispatcher's caller's object. A spawned task still reads it after
  // dispatch_ui_command has returned, so the services must outlive every running command.
  const CommandServices* services;
};

// Gives commands without arguments the same shape as the others, so they fit the same templates.
// Its reader cannot fail and ignores whatever keys the page sends along.
struct NoArgs {};
Expected<NoArgs, std::string> no_args(const CallArgs&) {
  return NoArgs{};
}

// Reads one argument of each command that takes only that one.
template <class T, CallArgs::Read<T> (CallArgs::*Read)(const char*) const, const char* Key>
Expected<T, std::string> one(const CallArgs& args) {
  // Reader and key are template arguments, so each instance is a plain function and fits
  // ArgsReader, a function pointer that could not carry captured values.
  return (args.*Read)(Key);
}

// The keys are named arrays because a string literal cannot be a template argument, while the
// address of a constexpr array at namespace scope can.
constexpr char kEnabled[] = "enabled";
constexpr char kClientId[] = "clientId";
constexpr char kConn[] = "conn";
constexpr char kLocale[] = "locale";
constexpr char kUrl[] = "url";
constexpr char kMode[] = "mode";
constexpr char kLnkPath[] = "lnkPath";
constexpr char kLayout[] = "layout";

// The page's command: its name, and how a call starts. Made from an argument reader and a
// handler: the handler runs only once every argument has read.
struct PageCommand {
  // A view, not a copy: the text it points to must outlive the table, which the literals in
  // make_page_commands do.
  std::string_view name;
  std::function<void(const CommandCall& call, const Json& raw, BridgeReply reply)> start;
};

template <class Args>
using ArgsReader = Expected<Args, std::string> (*)(const CallArgs&);

// Runs on the main thread and replies before the dispatcher returns.
template <class Args>
PageCommand inline_command(std::string_view name, ArgsReader<Args> read,
                           Result (*handle)(const CommandCall&, Args)) {
  return {name, [name, read, handle](const CommandCall& call, const Json& raw, BridgeReply reply) {
            // The CallArgs is gone after this statement, so a reader has to return values of its
            // own and no references into it.
            auto args = read(CallArgs(std::string(name), raw));
            if (!args) {
              reply(fail(std::move(args).error()));
              return;
            }
            reply(handle(call, std::move(*args)));
          }};
}

// Runs as a task on the runtime and replies when it ends.
template <class Args>
PageCommand task_command(std::string_view name, ArgsReader<Args> read,
                         Task<Result> (*handle)(CommandCall, Args)) {
  return {name, [name, read, handle](const CommandCall& call, const Json& raw, BridgeReply reply) {
            // Arguments are read before the spawn, while `raw` is still valid: it is a reference
            // that the task may outlive. A wrong argument is therefore answered at once, without a
            // task.
            auto args = read(CallArgs(std::string(name), raw));
            if (!args) {
              reply(fail(std::move(args).error()));
              return;
            }
            // The lambda captures nothing and gets everything as parameters. A coroutine keeps its
            // parameters in its own frame, but captures stay in the lambda object, which is
            // destroyed when this function returns, possibly before the task resumes.
            auto task = [](auto run, CommandCall task_call, Args task_args,
                           BridgeReply done) -> Task<void> {
              done(co_await run(std::move(task_call), std::move(task_args)));
            };
            spawn(task(handle, call, std::move(*args), std::move(reply)));
          }};
}

// --- Layout ---

Task<Result> save_layout_config(CommandCall call, Json layout) {
  // Saving comes first: if it fails, the command ends here, and neither the audio server nor the
  // devices hear of a layout that was not stored.
  auto saved = co_await save_layout(*call.app, layout);
  if (!saved)
    co_return fail(std::move(saved).error());
  if (call.services->sync_audio_server) {
    auto synced = co_await call.services->sync_audio_server(call.app, layout);
    if (!synced) {
      // The layout is already stored at this point, so an audio failure is logged and shown as a
      // toast, and the command still succeeds.
      write_log("error", "audio", "sync audio server failed: " + synced.error());
      co_await broadcast_toast(ToastPayload{"error", synced.error(), std::nullopt}.to_json());
    }
  }
  (void)call.app->refresh_tray();
  // The last use of the layout, which is why it may be moved here and had to be passed unmoved to
  // the steps above.
  co_await broadcast_sync_layout(std::move(layout));
  co_return kNull;
}

// The layout the core has stored, for a page whose own storage holds none: null when there is
// no file yet; when it cannot be read, a keyed error naming the copy kept aside (the page then
// shows the default layout until the user saves).
Task<Result> load_layout_config(CommandCall call, NoArgs) {
  auto dir = app_config_dir(*call.app);
  if (!dir)
    co_return fail("Failed to resolve AppConfig: " + dir.error().text());
  // The file work goes to run_blocking so that it does not hold up the runtime. The closure owns
  // its copy of the folder.
  auto work = [dir = *dir]() -> Result {
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing out of the closure.
    if (!std::filesystem::exists(dir / kLayoutFileName, ec))
      return kNull;
    auto loaded = load_layout_from(dir);
    if (!loaded)
      return fail(unreadable_layout_error(dir));
    return reply_of(*loaded);
  };
  co_return co_await run_blocking(std::move(work));
}

struct ExportArgs {
  std::string path;
  Json layout;
};
Expected<ExportArgs, std::string> read_export(const CallArgs& args) {
  // The path is read first, so a call that lacks both arguments is told about the path. The layout
  // may be any JSON value; it is not checked as a layout here.
  auto path = args.text("path");
  if (!path)
    return fail(std::move(path).error());
  auto layout = args.any("layout");
  if (!layout)
    return fail(std::move(layout).error());
  return ExportArgs{std::move(*path), std::move(*layout)};
}
Task<Result> export_layout_to_path(CommandCall, ExportArgs args) {
  // The arguments move into the closure, which then needs nothing from this coroutine while it
  // runs.
  auto work = [args = std::move(args)] { return export_layout(args.path, args.layout); };
  co_return co_await run_blocking(std::move(work));
}

// The button as the page sent it, once it reads as a button.
Expected<Json, std::string> read_button(const CallArgs& args) {
  // The parsed record serves only as a check and is dropped. The page's own JSON is what goes on
  // to the action, so keys for which the record has no field are not lost.
  auto button =
      args.record("button", [](const Json& value) { return button_config_from_json(value); });
  if (!button)
    return fail(std::move(button).error());
  return args.any("button");
}
Task<Result> execute_button_action(CommandCall call, Json button) {
  // Without a service to run it, the button counts as done and the page gets null, not an error.
  if (!call.services->execute_button_action)
    co_return kNull;
  auto ran = co_await call.services->execute_button_action(call.app, std::move(button));
  if (!ran)
    co_return fail(std::move(ran).error());
  co_return kNull;
}

// --- Device port and devices ---

Task<Result> get_server_config(CommandCall call, NoArgs) {
  auto config = co_await load_server_config(*call.app);
  if (!config)
    co_return fail(std::move(config).error());
  co_return reply_of(server_config_to_json(*config));
}

Expected<ServerConfig, std::string> read_server_config(const CallArgs& args) {
  return args.record("config", [](const Json& value) { return server_config_from_json(value); });
}
Task<Result> save_server_config(CommandCall call, ServerConfig config) {
  auto dir = app_config_dir(*call.app);
  if (!dir)
    co_return fail("Failed to resolve AppConfig: " + dir.error().text());
  auto written = co_await write_server_config(*dir, config);
  if (!written)
    co_return fail(std::move(written).error());
  co_return kNull;
}

Task<Result> get_server_info(CommandCall call, NoArgs) {
  auto config = co_await load_server_config(*call.app);
  // Settings that cannot be loaded are replaced by the defaults here, so the page still learns the
  // address and the listener's state; get_server_config is the command that reports the failure.
  const ServerConfig values = config ? *config : ServerConfig{};
  auto work = [values] { return server_info_json(values); };
  co_return Result(co_await run_blocking(std::move(work)));
}

Result get_clients(const CommandCall&, NoArgs) {
  return reply_of(client_registry().get_clients());
}

Result disconnect_client(const CommandCall&, std::string conn) {
  return reply_of(Json(client_registry().disconnect_client(conn)));
}

Result get_active_connection_count(const CommandCall&, NoArgs) {
  return reply_of(Json(client_registry().get_active_connection_count()));
}

// The mode is read, so a missing or non-integer one is still an argument error, but it has no
// effect here.
Result set_android_orientation(const CommandCall&, std::int32_t) {
  return kNull;
}

// --- Audio ---

Result get_audio_outputs(const CommandCall& call, NoArgs) {
  return reply_of(call.services->get_audio_outputs ? call.services->get_audio_outputs()
                                                   : Json::array());
}

struct AudioOutputArgs {
  std::string client;
  std::string output;
};
Expected<AudioOutputArgs, std::string> read_audio_output(const CallArgs& args) {
  auto client = args.text("clientId");
  if (!client)
    return fail(std::move(client).error());
  auto output = args.text("outputId");
  if (!output)
    return fail(std::move(output).error());
  return AudioOutputArgs{std::move(*client), std::move(*output)};
}
Task<Result> set_audio_output(CommandCall, AudioOutputArgs args) {
  Json payload = Json::object();
  payload["clientId"] = std::move(args.client);
  payload["outputId"] = std::move(args.output);
  // The message goes out as a broadcast; clientId in the payload names the device it concerns.
  co_await broadcast_message("set_audio_output", std::move(payload));
  co_return kNull;
}

Task<Result> set_audio_target(CommandCall, std::string client) {
  co_await broadcast_audio_target(std::move(client));
  co_return kNull;
}

struct AudioVolumeArgs {
  std::string client;
  // Sync, volume and boost can be left out on their own; leaving one out is kept apart from
  // sending false or 0.
  std::optional<bool> sync;
  std::optional<double> volume;
  std::optional<bool> boost;
};
Expected<AudioVolumeArgs, std::string> read_audio_volume(const CallArgs& args) {
  auto client = args.text("clientId");
  if (!client)
    return fail(std::move(client).error());
  auto sync = args.optional_boolean("sync");
  if (!sync)
    return fail(std::move(sync).error());
  auto volume = args.optional_number("volume");
  if (!volume)
    return fail(std::move(volume).error());
  auto boost = args.optional_boolean("boost");
  if (!boost)
    return fail(std::move(boost).error());
  return AudioVolumeArgs{std::move(*client), *sync, *volume, *boost};
}
Task<Result> set_audio_volume(CommandCall, AudioVolumeArgs args) {
  Json payload = Json::object();
  payload["clientId"] = std::move(args.client);
  // Values not given stay out of the payload: a call with only volume 0.5 sends clientId and
  // volume, and no sync or boost.
  if (args.sync)
    payload["sync"] = *args.sync;
  // Limits the volume to 0 through 3: 4.5 goes out as 3.0, -0.2 as 0.0, and 0.8 unchanged.
  if (args.volume)
    payload["volume"] = std::min(3.0, std::max(0.0, *args.volume));
  if (args.boost)
    payload["boost"] = *args.boost;
  co_await broadcast_message("set_audio_volume", std::move(payload));
  co_return kNull;
}

Result get_audio_normalize(const CommandCall&, NoArgs) {
  return reply_of(Json(audio_normalize_flag().load()));
}

// Saves before it switches, so that after a failed save the running flag still holds its former
// value and the page gets the error.
Result set_pref_switch(AppHandle& app, const char* key, std::atomic<bool>& flag, bool enabled) {
  auto saved = save_app_pref(app, key, enabled);
  if (!saved)
    return fail(std::move(saved).error());
  // Relaxed order is enough because the flag stands alone: no other data is published along with
  // it.
  flag.store(enabled, std::memory_order_relaxed);
  return kNull;
}

Result set_audio_normalize(const CommandCall& call, bool enabled) {
  return set_pref_switch(*call.app, "audioNormalize", audio_normalize_flag(), enabled);
}

Result pc_volume_supported(const CommandCall& call, NoArgs) {
  const auto& readable = call.services->system_volume_readable;
  // An unset function reads as not supported.
  return reply_of(Json(readable ? readable() : false));
}

// --- Window, tray and this computer ---

Result set_shortcut_capture(const CommandCall& call, bool enabled) {
  // The function is copied into the closure, which can then run after this handler has returned.
  // The page's answer does not report how the capture went.
  if (call.services->apply_shortcut_capture) {
    (void)call.app->run_on_main_thread(
        [capture = call.services->apply_shortcut_capture, enabled] { capture(enabled); });
  }
  return kNull;
}

Result get_run_in_background(const CommandCall&, NoArgs) {
  return reply_of(Json(run_in_background_flag().load()));
}

Result refresh_tray(const CommandCall& call, NoArgs) {
  (void)call.app->refresh_tray();
  return kNull;
}

Result set_run_in_background(const CommandCall& call, bool enabled) {
  // The preference is saved and its flag set before the tray is touched; trouble with the tray
  // below is reported but does not take the setting back.
  auto result = set_pref_switch(*call.app, "runInBackground", run_in_background_flag(), enabled);
  if (!result)
    return result;
  const CommandServices& services = *call.services;
  if (enabled) {
    // An existing tray is kept, so switching on twice does not create a second one. Without
    // has_tray there is no way to tell, and no tray is created.
    if (services.has_tray && !services.has_tray() && services.create_tray) {
      if (auto created = services.create_tray(); !created) {
        return fail(format_keyed_error("native.trayRebuildFailed", created.error()));
      }
    }
  } else {
    // The window may be hidden at this moment, and with the tray gone there would be no tray icon
    // to bring it back, so it is shown as well.
    if (services.remove_tray)
      services.remove_tray();
    (void)call.app->show_main_window();
  }
  return kNull;
}

Result open_accessibility_settings(const CommandCall& call, NoArgs) {
  if (!call.services->open_accessibility_settings)
    return kNull;
  auto opened = call.services->open_accessibility_settings();
  if (!opened)
    return fail(std::move(opened).error());
  return kNull;
}

Result probe_input_permission(const CommandCall& call, NoArgs) {
  const auto& probe = call.services->probe_input_permission;
  return reply_of(Json(probe ? probe() : false));
}

Result get_input_permission_diagnostics(const CommandCall& call, NoArgs) {
  const auto& diagnostics = call.services->get_input_permission_diagnostics;
  // The text is sent as the reply itself and is not encoded again, so the function must return
  // valid JSON.
  return diagnostics ? Result(diagnostics()) : kNull;
}

Result request_input_permission(const CommandCall& call, NoArgs) {
  const auto& request = call.services->request_input_permission;
  return reply_of(Json(request ? request() : false));
}

Result resolve_shortcut(const CommandCall&, std::string) {
  // The command stays in the table so that the page gets this message and not the answer for an
  // unknown name.
  return fail("resolve_shortcut only supported on Windows");
}

Result read_clipboard_files(const CommandCall&, NoArgs) {
  return fail("read_clipboard_files only supported on Windows");
}

Result open_external_link(const CommandCall& call, std::string url) {
  if (!call.services->open_external_link)
    return kNull;
  auto opened = call.services->open_external_link(url);
  if (!opened)
    return fail(std::move(opened).error());
  return kNull;
}

Result set_app_locale(const CommandCall& call, std::string locale) {
  // Every language but Vietnamese uses the English texts: "vi-VN" switches English off, while
  // "fr-CA" switches it on.
  set_english_locale(locale_language(locale) != "vi");
  // Comes after the switch, so that the refreshed tray can take up the new language. A failure is
  // reported here, whereas the refresh_tray command drops it.
  if (auto refreshed = call.app->refresh_tray(); !refreshed) {
    return fail(format_keyed_error("native.trayRebuildFailed", refreshed.error()));
  }
  return kNull;
}

Task<Result> list_apple_shortcuts(CommandCall call, NoArgs) {
  // An empty JSON array and not null, so the page gets a list in either case.
  if (!call.services->list_apple_shortcuts)
    co_return std::string("[]");
  auto names = co_await call.services->list_apple_shortcuts();
  if (!names)
    co_return fail(std::move(names).error());
  co_return reply_of(*names);
}

Task<Result> list_installed_apps(CommandCall call, NoArgs) {
  if (!call.services->list_installed_apps) {
    write_log("warn", "app", "list_installed_apps: not supported on this platform");
    co_return std::string("[]");
  }
  auto apps = co_await call.services->list_installed_apps();
  if (!apps)
    co_return fail(std::move(apps).error());
  co_return reply_of(*apps);
}

using Text = std::string;
using Flag = bool;
using Int = std::int32_t;

// Every command the page may call, by name; no other name is taken. To add a command: its
// argument reader (no_args, `one<…>` for a single argument, or a reader of its own) and its
// handler, then one entry here, inline_command when it answers at once on the main thread,
// task_command when it waits for files, children or the network.
std::vector<PageCommand> make_page_commands() {
  // The dispatcher takes the first entry whose name matches, so a second one under the same name
  // would not be reached.
  return {
      // Layout
      task_command("save_layout_config", one<Json, &CallArgs::any, kLayout>, save_layout_config),
      task_command("load_layout_config", no_args, load_layout_config),
      task_command("export_layout_to_path", read_export, export_layout_to_path),
      task_command("execute_button_action", read_button, execute_button_action),
      // Device port and devices
      task_command("get_server_config", no_args, get_server_config),
      task_command("save_server_config", read_server_config, save_server_config),
      task_command("get_server_info", no_args, get_server_info),
      inline_command("get_clients", no_args, get_clients),
      inline_command("disconnect_client", one<Text, &CallArgs::text, kConn>, disconnect_client),
      inline_command("get_active_connection_count", no_args, get_active_connection_count),
      inline_command("set_android_orientation", one<Int, &CallArgs::int32, kMode>,
                     set_android_orientation),
      // Audio
      inline_command("get_audio_outputs", no_args, get_audio_outputs),
      task_command("set_audio_output", read_audio_output, set_audio_output),
      task_command("set_audio_target", one<Text, &CallArgs::text, kClientId>, set_audio_target),
      task_command("set_audio_volume", read_audio_volume, set_audio_volume),
      inline_command("get_audio_normalize", no_args, get_audio_normalize),
      inline_command("set_audio_normalize", one<Flag, &CallArgs::boolean, kEnabled>,
                     set_audio_normalize),
      inline_command("pc_volume_supported", no_args, pc_volume_supported),
      // Clipboard
      inline_command("read_clipboard_files", no_args, read_clipboard_files),
      // Window, tray and this computer
      inline_command("set_shortcut_capture", one<Flag, &CallArgs::boolean, kEnabled>,
                     set_shortcut_capture),
      inline_command("get_run_in_background", no_args, get_run_in_background),
      inline_command("set_run_in_background", one<Flag, &CallArgs::boolean, kEnabled>,
                     set_run_in_background),
      inline_command("refresh_tray", no_args, refresh_tray),
      inline_command("open_accessibility_settings", no_args, open_accessibility_settings),
      inline_command("probe_input_permission", no_args, probe_input_permission),
      inline_command("get_input_permission_diagnostics", no_args, get_input_permission_diagnostics),
      inline_command("request_input_permission", no_args, request_input_permission),
      inline_command("resolve_shortcut", one<Text, &CallArgs::text, kLnkPath>, resolve_shortcut),
      inline_command("open_external_link", one<Text, &CallArgs::text, kUrl>, open_external_link),
      inline_command("set_app_locale", one<Text, &CallArgs::text, kLocale>, set_app_locale),
      task_command("list_apple_shortcuts", no_args, list_apple_shortcuts),
      task_command("list_installed_apps", no_args, list_installed_apps),
  };
}

const std::vector<PageCommand>& page_commands() {
  // Built on the first call and then reused; the language makes sure that a local static is
  // initialised once even when threads race for it.
  static ProcessWide<const std::vector<PageCommand>> commands(make_page_commands());
  return commands.get();
}

}  // namespace

// Reads the table that dispatching uses, in its order, so this list cannot differ from the names
// that are accepted.
std::vector<std::string> page_command_names() {
  std::vector<std::string> names;
  for (const auto& command : page_commands())
    names.emplace_back(command.name);
  return names;
}

// Cuts at the first hyphen or underscore and lowers ASCII letters: "vi-VN" gives "vi", "EN_us"
// gives "en". Without a separator the whole text is kept, and an empty one stays empty.
std::string locale_language(std::string_view locale) {
  const auto cut = locale.find_first_of("-_");
  std::string language(locale.substr(0, cut));
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return language;
}

// The result tells whether the name is known, not whether the command succeeded; errors go through
// the reply. On false the reply has not been called, so answering the page is left to the caller.
bool dispatch_ui_command(const AppRef& app, const CommandServices& services,
                         const std::string& command, const Json& args, BridgeReply reply) {
  for (const auto& entry : page_commands()) {
    if (entry.name == command) {
      entry.start(CommandCall{app, &services}, args, std::move(reply));
      return true;
    }
  }
  return false;
}

}  // namespace ostrel
