#pragma once
// A button to run and its macro steps, as the core reads them from JSON. Only read, never
// written back: the layout keeps buttons as generic JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace ostrel {

struct ActionStep {
  std::string actionType;
  std::optional<std::string> shortcutValue;
  std::optional<std::string> mediaAction;
  std::optional<std::string> appPath;
  std::optional<std::string> commandValue;
  std::optional<std::string> linkUrl;
  std::optional<std::string> boardId;
  std::optional<std::string> textValue;
  std::optional<std::uint64_t> delayMs;
};

struct ButtonConfig {
  std::string id;
  // Shown on the device, never compared or run: a press may leave them out, and a value that
  // is not a text reads as absent.
  std::optional<std::string> label;
  std::optional<std::string> emoji;
  std::optional<std::string> icon;
  std::optional<std::string> backgroundColor;
  std::string actionType;
  std::optional<std::string> shortcutValue;
  std::optional<std::string> mediaAction;
  std::optional<std::string> appPath;
  std::optional<std::string> commandValue;
  std::optional<std::string> linkUrl;
  std::optional<std::string> buttonKind;
  std::optional<Json> monitorConfig;
  std::optional<std::string> iconSizing;
  std::optional<std::string> boardId;
  std::optional<std::string> textValue;
  std::optional<std::vector<ActionStep>> steps;
};

// From a JSON text (a known key given twice is an error) or from a parsed value.
Expected<ButtonConfig, std::string> button_config_from_json(std::string_view text);
inline Expected<ButtonConfig, std::string> button_config_from_json(const std::string& text) {
  return button_config_from_json(std::string_view(text));
}
Expected<ButtonConfig, std::string> button_config_from_json(const Json& value);
Expected<ActionStep, std::string> action_step_from_json(std::string_view text);
inline Expected<ActionStep, std::string> action_step_from_json(const std::string& text) {
  return action_step_from_json(std::string_view(text));
}
Expected<ActionStep, std::string> action_step_from_json(const Json& value);

}  // namespace ostrel
