#pragma once
// The page reaches the core only through these named commands. Inline commands run on the
// main thread before the dispatcher returns; task commands run on the runtime and reply when
// they end.

#include <functional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/page_bridge.hpp"

namespace ostrel {

// What the commands need from the rest of the program, wired once at start.
struct CommandServices {
  // Tray "main-tray".
  std::function<bool()> has_tray;
  std::function<Status()> create_tray;
  std::function<void()> remove_tray;
  // Key synthesis: the system's shortcuts off while the page records one.
  std::function<void(bool enabled)> apply_shortcut_capture;
  // Whether the system volume can be read.
  std::function<bool()> system_volume_readable;
  std::function<Status(const std::string& url)> open_external_link;
  std::function<Task<Expected<Json, std::string>>()> list_apple_shortcuts;
  // The application picker's list: [{name, path, icon?}], read off the main thread.
  std::function<Task<Expected<OrderedJson, std::string>>()> list_installed_apps;
  std::function<Task<Status>(AppRef app, Json button)> execute_button_action;
  std::function<Task<Status>(AppRef app, const Json& layout)> sync_audio_server;
  std::function<Json()> get_audio_outputs;
  // Accessibility permission.
  std::function<Status()> open_accessibility_settings;
  std::function<bool()> probe_input_permission;
  std::function<bool()> request_input_permission;
  // The diagnostics record as JSON text (its fields keep their order).
  std::function<std::string()> get_input_permission_diagnostics;
};

// Takes every call whose name is a command (false for any other name).
bool dispatch_ui_command(const AppRef& app, const CommandServices& services,
                         const std::string& command, const Json& args, BridgeReply reply);

// The names the dispatcher takes, in the order of its table.
std::vector<std::string> page_command_names();

// The language part of a locale ("vi-VN" -> "vi"), ASCII capitals made small.
std::string locale_language(std::string_view locale);

}  // namespace ostrel
