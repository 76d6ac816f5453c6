#include "actions/button_runner.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <cstdio>

#include "core/errors.hpp"
#include "core/layout_store.hpp"
#include "device/board_requests.hpp"
#include "device/broadcast_hub.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

bool is_display_only(const std::optional<std::string>& kind) {
  return kind && (*kind == "monitor" || *kind == "clock" || *kind == "label");
}

std::string_view trim(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// A decimal number as a 32-bit float reads it; nothing else.
std::optional<float> read_volume_number(std::string_view text) {
  text = trim(text);
  if (text.empty())
    return std::nullopt;
  if (text.front() == '+')
    text.remove_prefix(1);
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

Task<Status> set_volume_action(const std::optional<std::string>& command_value,
                               const ActionOperations& operations) {
  auto number = command_value ? read_volume_number(*command_value) : std::nullopt;
  if (!number)
    co_return fail("Missing volume value");
  const float level = std::min(1.0f, std::max(0.0f, *number / 100.0f));
  if (!operations.set_system_volume)
    co_return fail("Volume task failed: no volume control");
  auto set = [setter = operations.set_system_volume, level] { return setter(level); };
  auto result = co_await run_blocking(std::move(set));
  if (!result)
    co_return result;
  if (operations.broadcast_master_volume)
    co_await operations.broadcast_master_volume(level);
  co_return Status{};
}

// Runs a synchronous operation that may be missing from the wiring.
template <class Op, class... Args>
Status call(const Op& operation, const char* what, Args&&... args) {
  if (!operation)
    return fail(std::string(what) + " is not available");
  return operation(std::forward<Args>(args)...);
}

template <class Op>
Task<Status> await_call(const Op& operation, const char* what, std::string value) {
  if (!operation)
    co_return fail(std::string(what) + " is not available");
  co_return co_await operation(std::move(value));
}

void report_failure(const ButtonConfig& button, const std::string& error, AppHandle& app,
                    Json& payload) {
  const std::string line = "Action failed (" + button.actionType + "): " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  payload = ToastPayload{"error", error, button.id}.to_json();
  (void)app.emit("action-error", to_compact_json(payload));
}

// Every object inside a saved button (itself, its steps, its hold action, ...).
void collect_objects(const Json& value, std::vector<const Json*>& out) {
  if (value.is_object()) {
    out.push_back(&value);
    for (const auto& [key, member] : value.items())
      collect_objects(member, out);
  } else if (value.is_array()) {
    for (const auto& element : value)
      collect_objects(element, out);
  }
}

void collect_buttons_with_id(const Json& value, const std::string& id,
                             std::vector<const Json*>& out) {
  if (value.is_object()) {
    if (auto found = value.find("id"); found != value.end() && found->is_string() &&
                                       found->get_ref<const std::string&>() == id &&
                                       value.contains("actionType")) {
      out.push_back(&value);
    }
    for (const auto& [key, member] : value.items())
      collect_buttons_with_id(member, id, out);
  } else if (value.is_array()) {
    for (const auto& element : value)
      collect_buttons_with_id(element, id, out);
  }
}

// The field that names what a process-launching action starts; none for other actions.
const std::optional<std::string>* launched_value(const ActionSpec& action, const char*& key) {
  if (action.actionType == "command" || action.actionType == "apple_shortcut") {
    key = "commandValue";
    return &action.commandValue;
  }
  if (action.actionType == "app" || action.actionType == "sound") {
    key = "appPath";
    return &action.appPath;
  }
  if (action.actionType == "link") {
    key = "linkUrl";
    return &action.linkUrl;
  }
  return nullptr;
}

bool configured_in(const std::vector<const Json*>& objects, const std::string& type,
                   const char* key, const std::string& value) {
  for (const Json* object : objects) {
    auto found_type = object->find("actionType");
    auto found_value = object->find(key);
    if (found_type != object->end() && found_value != object->end() && *found_type == type &&
        found_value->is_string() && found_value->get_ref<const std::string&>() == value) {
      return true;
    }
  }
  return false;
}

}  // namespace

ActionSpec ActionSpec::of(const ButtonConfig& b) {
  return ActionSpec{b.actionType,   b.shortcutValue, b.mediaAction, b.appPath,
                    b.commandValue, b.linkUrl,       b.boardId,     b.textValue};
}

ActionSpec ActionSpec::of(const ActionStep& s) {
  return ActionSpec{s.actionType,   s.shortcutValue, s.mediaAction, s.appPath,
                    s.commandValue, s.linkUrl,       s.boardId,     s.textValue};
}

Task<Status> execute_action(AppRef app, ActionSpec action, const ActionOperations& ops) {
  const std::string& type = action.actionType;
  if (type == "shortcut") {
    if (!action.shortcutValue)
      co_return fail("Missing shortcut value");
    co_return call(ops.run_shortcut, "Key synthesis", *app, *action.shortcutValue);
  }
  if (type == "media") {
    if (!action.mediaAction)
      co_return fail("Missing media action");
    if (*action.mediaAction == "set_volume") {
      co_return co_await set_volume_action(action.commandValue, ops);
    }
    co_return call(ops.press_media_key, "Key synthesis", *app, *action.mediaAction);
  }
  if (type == "app") {
    if (!action.appPath)
      co_return fail("Missing application path");
    co_return call(ops.open_application, "Opening applications", *action.appPath);
  }
  if (type == "command") {
    if (!action.commandValue)
      co_return fail("Missing command value");
    co_return co_await await_call(ops.run_shell_command, "Shell commands", *action.commandValue);
  }
  if (type == "link") {
    if (!action.linkUrl)
      co_return fail("Missing link URL");
    co_return call(ops.open_external_link, "Opening links", *action.linkUrl);
  }
  if (type == "system") {
    if (!action.mediaAction)
      co_return fail("Missing system action");
    co_return call(ops.run_system_action, "System actions", *action.mediaAction);
  }
  if (type == "apple_shortcut") {
    if (!action.commandValue)
      co_return fail(format_keyed_error("native.appleShortcutMissing", ""));
    co_return co_await await_call(ops.run_apple_shortcut, "Apple Shortcuts", *action.commandValue);
  }
  if (type == "sound") {
    if (!action.appPath)
      co_return fail("Missing sound file");
    co_return call(ops.play_sound, "Sound playback", *action.appPath);
  }
  if (type == "board") {
    if (!action.boardId)
      co_return fail(format_keyed_error("native.boardMissingId", ""));
    co_return co_await switch_board(app, *action.boardId);
  }
  if (type == "text") {
    if (!action.textValue || action.textValue->empty()) {
      co_return fail(format_keyed_error("native.textMissing", ""));
    }
    co_return call(ops.type_text, "Key synthesis", *app, *action.textValue);
  }
  if (type == "page" || type == "clip")
    co_return Status{};
  co_return fail("Unsupported action type: " + type);
}

Task<Status> run_button(AppRef app, ButtonConfig button, const ActionOperations& ops) {
  if (is_display_only(button.buttonKind))
    co_return Status{};
  Status result;
  if (button.steps && !button.steps->empty()) {
    for (const auto& step : *button.steps) {
      if (step.delayMs && *step.delayMs > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(*step.delayMs));
        co_await timer.async_wait(asio::use_awaitable);
      }
      result = co_await execute_action(app, ActionSpec::of(step), ops);
      if (!result)
        break;
    }
  } else {
    result = co_await execute_action(app, ActionSpec::of(button), ops);
  }
  if (result)
    co_return result;
  Json payload;
  report_failure(button, result.error(), *app, payload);
  co_await broadcast_toast(std::move(payload));
  co_return result;
}

Task<Status> run_button(AppRef app, ButtonConfig button) {
  co_return co_await run_button(std::move(app), std::move(button), action_operations());
}

bool press_is_configured(const ButtonConfig& button, const Json& saved_layout) {
  std::vector<const Json*> saved_buttons;
  collect_buttons_with_id(saved_layout, button.id, saved_buttons);
  std::vector<const Json*> objects;
  for (const Json* saved : saved_buttons)
    collect_objects(*saved, objects);

  std::vector<ActionSpec> actions;
  if (button.steps && !button.steps->empty()) {
    for (const auto& step : *button.steps)
      actions.push_back(ActionSpec::of(step));
  } else {
    actions.push_back(ActionSpec::of(button));
  }
  for (const auto& action : actions) {
    const char* key = nullptr;
    const auto* value = launched_value(action, key);
    if (!value || !*value)
      continue;  // nothing launched, or it fails as missing anyway
    if (!configured_in(objects, action.actionType, key, **value))
      return false;
  }
  return true;
}

void handle_trigger_macro(const AppRef& app, const std::string& payload) {
  auto button = button_config_from_json(std::string_view(payload));
  if (!button)
    return;
  auto run = [](AppRef task_app, ButtonConfig pressed) -> Task<void> {
    // A device may only launch what the user configured on that button.
    if (!press_is_configured(pressed, current_layout(*task_app)))
      co_return;
    (void)co_await run_button(std::move(task_app), std::move(pressed));
  };
  spawn(run(app, std::move(*button)));
}

}  // namespace ostrel
