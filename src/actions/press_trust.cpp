#include "actions/press_trust.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace {

constexpr std::string_view kValueToken = "{value}";
// A device's slider or counter value as text is short; longer runs of digits are not one.
constexpr std::size_t kMaxNumberLength = 32;

// The action fields as optional texts: absent, or a text. A saved field holding anything
// else can match nothing the reader lets through, so it is kept apart.
struct Field {
  enum class Kind { absent, text, other } kind = Kind::absent;
  std::string_view text;
};

struct Action {
  std::string_view type;
  Field shortcutValue, mediaAction, appPath, commandValue, linkUrl, boardId, textValue;
  std::uint64_t delay = 0;
};

Field field_of(const std::optional<std::string>& value) {
  if (!value)
    return {};
  return {Field::Kind::text, *value};
}

Field field_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null())
    return {};
  if (!found->is_string())
    return {Field::Kind::other, {}};
  return {Field::Kind::text, found->get_ref<const std::string&>()};
}

template <class Source>
Action action_of(const Source& source) {
  Action action;
  action.type = source.actionType;
  action.shortcutValue = field_of(source.shortcutValue);
  action.mediaAction = field_of(source.mediaAction);
  action.appPath = field_of(source.appPath);
  action.commandValue = field_of(source.commandValue);
  action.linkUrl = field_of(source.linkUrl);
  action.boardId = field_of(source.boardId);
  action.textValue = field_of(source.textValue);
  return action;
}

// A saved action object; none when it has no text `actionType`. Only steps wait: a delay
// beside a button's own action is read by nothing that runs it.
std::optional<Action> saved_action(const Json& object, bool reads_delay = true) {
  if (!object.is_object())
    return std::nullopt;
  auto type = object.find("actionType");
  if (type == object.end() || !type->is_string())
    return std::nullopt;
  Action action;
  action.type = type->get_ref<const std::string&>();
  action.shortcutValue = field_of(object, "shortcutValue");
  action.mediaAction = field_of(object, "mediaAction");
  action.appPath = field_of(object, "appPath");
  action.commandValue = field_of(object, "commandValue");
  action.linkUrl = field_of(object, "linkUrl");
  action.boardId = field_of(object, "boardId");
  action.textValue = field_of(object, "textValue");
  if (auto delay = object.find("delayMs");
      reads_delay && delay != object.end() && !delay->is_null()) {
    if (!delay->is_number_unsigned())
      return std::nullopt;  // a delay the step reader refuses: no press can match it
    action.delay = delay->get<std::uint64_t>();
  }
  return action;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Every action configured on one saved button.
void collect_configured(const Json& button, std::vector<Action>& out) {
  if (auto own = saved_action(button, /*reads_delay=*/false))
    out.push_back(*own);
  if (const Json* steps = member(button, "steps"); steps && steps->is_array()) {
    for (const auto& step : *steps) {
      if (auto action = saved_action(step))
        out.push_back(*action);
    }
  }
  if (const Json* hold = member(button, "holdAction")) {
    if (auto action = saved_action(*hold))
      out.push_back(*action);
  }
  if (const Json* toggle = member(button, "toggleConfig")) {
    if (const Json* off = member(*toggle, "offAction")) {
      if (auto action = saved_action(*off))
        out.push_back(*action);
    }
  }
  if (const Json* custom = member(button, "customConfig")) {
    for (const char* key : {"readCommand", "writeCommand", "onCommand", "offCommand"}) {
      Field command = field_of(*custom, key);
      if (command.kind != Field::Kind::text)
        continue;
      Action action;
      action.type = "command";
      action.commandValue = command;
      out.push_back(action);
    }
  }
}

// The saved buttons with this id, wherever the document keeps them.
void collect_buttons_with_id(const Json& value, std::string_view id,
                             std::vector<const Json*>& out) {
  if (value.is_object()) {
    const Json* found = member(value, "id");
    if (found && found->is_string() && found->get_ref<const std::string&>() == id &&
        value.contains("actionType")) {
      out.push_back(&value);
      return;  // its steps and nested actions are collected with it
    }
    for (const auto& [key, child] : value.items())
      collect_buttons_with_id(child, id, out);
  } else if (value.is_array()) {
    for (const auto& element : value)
      collect_buttons_with_id(element, id, out);
  }
}

std::size_t number_length(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-')
    ++i;
  if (!digits())
    return 0;
  if (i + 1 < text.size() && text[i] == '.') {
    const std::size_t point = i++;
    if (!digits())
      i = point;
  }
  if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const std::size_t mark = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (!digits())
      i = mark;
  }
  return i;
}

bool is_number(std::string_view text) {
  return !text.empty() && number_length(text) == text.size();
}

// The saved text with one number in every "{value}"; without the token, plain equality.
bool text_matches(std::string_view saved, std::string_view pressed) {
  const std::size_t first = saved.find(kValueToken);
  if (first == saved.npos)
    return saved == pressed;
  if (!pressed.starts_with(saved.substr(0, first)))
    return false;
  const std::string_view rest = pressed.substr(first);
  const std::size_t longest = std::min({number_length(rest), kMaxNumberLength, rest.size()});
  // The number may be followed by digits of the saved text itself: try every length.
  for (std::size_t length = longest; length > 0; --length) {
    const std::string_view number = rest.substr(0, length);
    if (!is_number(number))
      continue;
    std::string expected;
    std::size_t from = 0;
    for (std::size_t at = first; at != saved.npos; at = saved.find(kValueToken, from)) {
      expected.append(saved.substr(from, at - from));
      expected.append(number);
      from = at + kValueToken.size();
      if (expected.size() > pressed.size())
        break;
    }
    expected.append(saved.substr(from));
    if (expected == pressed)
      return true;
  }
  return false;
}

bool field_matches(const Field& saved, const Field& pressed) {
  if (saved.kind != pressed.kind)
    return false;
  return saved.kind != Field::Kind::text || text_matches(saved.text, pressed.text);
}

// The fields each action type reads when it runs; the rest cannot change what runs.
bool action_matches(const Action& saved, const Action& pressed) {
  if (saved.type != pressed.type || saved.delay != pressed.delay)
    return false;
  const std::string_view type = pressed.type;
  if (type == "shortcut")
    return field_matches(saved.shortcutValue, pressed.shortcutValue);
  if (type == "media") {
    if (!field_matches(saved.mediaAction, pressed.mediaAction))
      return false;
    const bool sets_volume =
        pressed.mediaAction.kind == Field::Kind::text && pressed.mediaAction.text == "set_volume";
    return !sets_volume || field_matches(saved.commandValue, pressed.commandValue);
  }
  if (type == "app" || type == "sound")
    return field_matches(saved.appPath, pressed.appPath);
  if (type == "command" || type == "apple_shortcut")
    return field_matches(saved.commandValue, pressed.commandValue);
  if (type == "link")
    return field_matches(saved.linkUrl, pressed.linkUrl);
  if (type == "system")
    return field_matches(saved.mediaAction, pressed.mediaAction);
  if (type == "board")
    return field_matches(saved.boardId, pressed.boardId);
  if (type == "text")
    return field_matches(saved.textValue, pressed.textValue);
  return true;  // "page", "clip" and unknown types read no field
}

}  // namespace

bool has_saved_button(const Json& saved_layout, std::string_view id) {
  std::vector<const Json*> saved_buttons;
  collect_buttons_with_id(saved_layout, id, saved_buttons);
  return !saved_buttons.empty();
}

SoundUploadTarget sound_upload_target(const Json& saved_layout, std::string_view id) {
  std::vector<const Json*> saved_buttons;
  collect_buttons_with_id(saved_layout, id, saved_buttons);
  if (saved_buttons.empty())
    return SoundUploadTarget::not_saved;
  // The page gives the new path to every button with the id: each one must be a sound button.
  const bool all_sound = std::all_of(saved_buttons.begin(), saved_buttons.end(), [](const Json* b) {
    const Json* type = member(*b, "actionType");
    return type && type->is_string() && type->get_ref<const std::string&>() == "sound";
  });
  return all_sound ? SoundUploadTarget::sound_button : SoundUploadTarget::not_a_sound_button;
}

bool press_is_configured(const ButtonConfig& pressed, const Json& saved_layout) {
  std::vector<const Json*> saved_buttons;
  collect_buttons_with_id(saved_layout, pressed.id, saved_buttons);
  std::vector<Action> configured;
  for (const Json* saved : saved_buttons)
    collect_configured(*saved, configured);
  if (configured.empty())
    return false;

  std::vector<Action> wanted;
  if (pressed.steps && !pressed.steps->empty()) {
    for (const auto& step : *pressed.steps) {
      Action action = action_of(step);
      action.delay = step.delayMs.value_or(0);
      wanted.push_back(action);
    }
  } else {
    wanted.push_back(action_of(pressed));
  }
  for (const auto& action : wanted) {
    bool found = false;
    for (const auto& candidate : configured) {
      if (action_matches(candidate, action)) {
        found = true;
        break;
      }
    }
    if (!found)
      return false;
  }
  return true;
}

}  // namespace ostrel
