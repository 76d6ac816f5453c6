#pragma once
// Runs a button on this computer: a macro of steps with delays, or its one action.

#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <string>

#include "actions/action_operations.hpp"
#include "actions/press_trust.hpp"
#include "core/app_handle.hpp"
#include "core/button_config.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// Listener of "trigger-macro" (a device's press): reads the button and starts its run.
// A press that does not read, or that would run anything the saved layout does not configure
// on that button (`press_is_configured`), is dropped without a word; so is one past the runs
// in flight that its host and all devices may have (`device_press_runs()`).
void handle_trigger_macro(const AppRef& app, const std::string& payload);

// One action of a button or of a step.
struct ActionSpec {
  const std::string& actionType;
  const std::optional<std::string>& shortcutValue;
  const std::optional<std::string>& mediaAction;
  const std::optional<std::string>& appPath;
  const std::optional<std::string>& commandValue;
  const std::optional<std::string>& linkUrl;
  const std::optional<std::string>& boardId;
  const std::optional<std::string>& textValue;

  static ActionSpec of(const ButtonConfig& button);
  static ActionSpec of(const ActionStep& step);
};

// Sets a step's delay. One longer than the timer can count (nanoseconds from now) waits as
// long as the timer can, instead of wrapping round to no wait at all.
void expire_after_delay(asio::steady_timer& timer, std::uint64_t delay_ms);

Task<Status> execute_action(AppRef app, ActionSpec action, const ActionOperations& operations);

// Success, or the first failure's text (already reported to stderr, the page and devices).
Task<Status> run_button(AppRef app, ButtonConfig button, const ActionOperations& operations);
Task<Status> run_button(AppRef app, ButtonConfig button);

}  // namespace ostrel
