#include "actions/button_runner.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "actions/press_runs.hpp"
#include "actions/unsaved_press_log.hpp"
#include "core/device_link.hpp"
#include "core/errors.hpp"
#include "core/layout_store.hpp"
#include "core/text.hpp"
#include "device/board_requests.hpp"
#include "device/message_routing.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

bool is_display_only(const std::optional<std::string>& kind) {
  return kind && (*kind == "monitor" || *kind == "clock" || *kind == "label");
}

Task<Status> set_volume_action(const std::optional<std::string>& command_value,
                               const ActionOperations& operations) {
  auto number = command_value ? parse_f32(trim_white_space(*command_value)) : std::nullopt;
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

template <class Op>
Task<Status> await_on_main(const Op& operation, const char* what, AppHandle& app,
                           std::string value) {
  if (!operation)
    co_return fail(std::string(what) + " is not available");
  co_return co_await operation(app, std::move(value));
}

void report_failure(const ButtonConfig& button, const std::string& error, AppHandle& app,
                    Json& payload) {
  const std::string line = "Action failed (" + button.actionType + "): " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  payload = ToastPayload{"error", error, button.id}.to_json();
  (void)app.emit("action-error", to_compact_json(payload));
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

void expire_after_delay(asio::steady_timer& timer, std::uint64_t delay_ms) {
  using Clock = asio::steady_timer::clock_type;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() -
                                                                          Clock::now());
  if (delay_ms >= static_cast<std::uint64_t>(room.count()))
    timer.expires_at(Clock::time_point::max());
  else
    timer.expires_after(std::chrono::milliseconds(delay_ms));
}

namespace {

// Each runner is awaited at once by execute_action, so its references outlive it.
using ActionRunner = Task<Status> (*)(const AppRef& app, const ActionSpec& action,
                                      const ActionOperations& ops);

Task<Status> run_shortcut_action(const AppRef& app, const ActionSpec& action,
                                 const ActionOperations& ops) {
  if (!action.shortcutValue)
    co_return fail("Missing shortcut value");
  co_return co_await await_on_main(ops.run_shortcut, "Key synthesis", *app, *action.shortcutValue);
}

Task<Status> run_media_action(const AppRef& app, const ActionSpec& action,
                              const ActionOperations& ops) {
  if (!action.mediaAction)
    co_return fail("Missing media action");
  if (*action.mediaAction == "set_volume")
    co_return co_await set_volume_action(action.commandValue, ops);
  co_return co_await await_on_main(ops.press_media_key, "Key synthesis", *app, *action.mediaAction);
}

Task<Status> run_app_action(const AppRef&, const ActionSpec& action, const ActionOperations& ops) {
  if (!action.appPath)
    co_return fail("Missing application path");
  co_return call(ops.open_application, "Opening applications", *action.appPath);
}

Task<Status> run_command_action(const AppRef&, const ActionSpec& action,
                                const ActionOperations& ops) {
  if (!action.commandValue)
    co_return fail("Missing command value");
  co_return co_await await_call(ops.run_shell_command, "Shell commands", *action.commandValue);
}

Task<Status> run_link_action(const AppRef&, const ActionSpec& action, const ActionOperations& ops) {
  if (!action.linkUrl)
    co_return fail("Missing link URL");
  co_return call(ops.open_external_link, "Opening links", *action.linkUrl);
}

Task<Status> run_system_action_type(const AppRef&, const ActionSpec& action,
                                    const ActionOperations& ops) {
  if (!action.mediaAction)
    co_return fail("Missing system action");
  co_return call(ops.run_system_action, "System actions", *action.mediaAction);
}

Task<Status> run_apple_shortcut_action(const AppRef&, const ActionSpec& action,
                                       const ActionOperations& ops) {
  if (!action.commandValue)
    co_return fail(format_keyed_error("native.appleShortcutMissing", ""));
  co_return co_await await_call(ops.run_apple_shortcut, "Apple Shortcuts", *action.commandValue);
}

Task<Status> run_sound_action(const AppRef&, const ActionSpec& action,
                              const ActionOperations& ops) {
  if (!action.appPath)
    co_return fail("Missing sound file");
  co_return call(ops.play_sound, "Sound playback", *action.appPath);
}

Task<Status> run_board_action(const AppRef& app, const ActionSpec& action,
                              const ActionOperations&) {
  if (!action.boardId)
    co_return fail(format_keyed_error("native.boardMissingId", ""));
  co_return co_await switch_board(app, *action.boardId);
}

Task<Status> run_text_action(const AppRef& app, const ActionSpec& action,
                             const ActionOperations& ops) {
  if (!action.textValue || action.textValue->empty())
    co_return fail(format_keyed_error("native.textMissing", ""));
  co_return co_await await_on_main(ops.type_text, "Key synthesis", *app, *action.textValue);
}

// Handled on the device itself: nothing to do here.
Task<Status> run_nothing(const AppRef&, const ActionSpec&, const ActionOperations&) {
  co_return Status{};
}

struct ActionType {
  std::string_view name;
  ActionRunner run;
};

// Every action type a button or step may carry, with its runner. To add a type: write its
// runner above and add one entry here; any other type fails as unsupported.
constexpr ActionType kActionTypes[] = {
    {"shortcut", run_shortcut_action},
    {"media", run_media_action},
    {"app", run_app_action},
    {"command", run_command_action},
    {"link", run_link_action},
    {"system", run_system_action_type},
    {"apple_shortcut", run_apple_shortcut_action},
    {"sound", run_sound_action},
    {"board", run_board_action},
    {"text", run_text_action},
    {"page", run_nothing},
    {"clip", run_nothing},
};

}  // namespace

Task<Status> execute_action(AppRef app, ActionSpec action, const ActionOperations& ops) {
  for (const auto& type : kActionTypes) {
    if (type.name == action.actionType)
      co_return co_await type.run(app, action, ops);
  }
  co_return fail("Unsupported action type: " + action.actionType);
}

Task<Status> run_button(AppRef app, ButtonConfig button, const ActionOperations& ops) {
  if (is_display_only(button.buttonKind))
    co_return Status{};
  Status result;
  if (button.steps && !button.steps->empty()) {
    for (const auto& step : *button.steps) {
      if (step.delayMs && *step.delayMs > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        expire_after_delay(timer, *step.delayMs);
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
  co_await device_link().toast(std::move(payload));
  co_return result;
}

Task<Status> run_button(AppRef app, ButtonConfig button) {
  co_return co_await run_button(std::move(app), std::move(button), action_operations());
}

void handle_trigger_macro(const AppRef& app, const std::string& payload) {
  // Runs in flight are bounded per host and in all: a flood of presses of a macro that waits
  // would park a run per press.
  auto device = device_of_current_press();
  auto slot = device_press_runs().take(device.value_or(""));
  if (!slot)
    return;
  auto button = button_config_from_json(std::string_view(payload));
  if (!button) {
    log_dropped_press(DroppedPress::unreadable, device.value_or("unknown"), button.error());
    return;
  }
  auto run = [](AppRef task_app, ButtonConfig pressed, std::optional<std::string> device,
                PressRuns::Slot held) -> Task<void> {
    // A device may only run what the user configured on that button.
    auto layout = co_await shared_current_layout(*task_app);
    if (!press_is_configured(pressed, *layout)) {
      const auto why = has_saved_button(*layout, pressed.id) ? DroppedPress::differs_from_saved
                                                             : DroppedPress::not_saved;
      log_dropped_press(why, device.value_or("unknown"), pressed.id);
      co_return;
    }
    (void)co_await run_button(std::move(task_app), std::move(pressed));
    (void)held;  // given back as the run ends
  };
  spawn(run(app, std::move(*button), std::move(device), std::move(*slot)));
}

}  // namespace ostrel
