// A device's press frame against a saved layout. The input is "<press frame>\0<layout text>".
// Properties: a press is admitted only when every program, command or link it would launch
// is configured with that action type on a saved button with the pressed id; and pressing
// exactly what is saved is always admitted (a "{value}" waits for a number instead).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/press_trust.hpp"
#include "core/button_config.hpp"
#include "core/json.hpp"
#include "device/message_routing.hpp"
#include "fuzz_check.hpp"

namespace {

using ostrel::Json;

const char* launch_key(const std::string& type) {
  if (type == "command" || type == "apple_shortcut")
    return "commandValue";
  if (type == "app" || type == "sound")
    return "appPath";
  if (type == "link")
    return "linkUrl";
  return nullptr;
}

// Every object inside `value`, itself included.
void objects_in(const Json& value, std::vector<const Json*>& out) {
  if (value.is_object())
    out.push_back(&value);
  if (value.is_structured()) {
    for (const auto& item : value)
      objects_in(item, out);
  }
}

// Objects inside any saved object whose "id" is the pressed id.
std::vector<const Json*> saved_objects_of(const Json& layout, const std::string& id) {
  std::vector<const Json*> all;
  objects_in(layout, all);
  std::vector<const Json*> within;
  for (const Json* object : all) {
    auto found = object->find("id");
    if (found != object->end() && found->is_string() && found->get_ref<const std::string&>() == id)
      objects_in(*object, within);
  }
  return within;
}

bool configured(const std::vector<const Json*>& saved, const std::string& type, const char* key,
                const std::string& value) {
  for (const Json* object : saved) {
    auto found_type = object->find("actionType");
    auto found_value = object->find(key);
    if (found_type != object->end() && found_value != object->end() && *found_type == type &&
        *found_value == value)
      return true;
  }
  return false;
}

template <class Action>
void check_launch(const std::vector<const Json*>& saved, const Action& action) {
  const char* key = launch_key(action.actionType);
  if (!key)
    return;
  const std::optional<std::string>& value = key == std::string_view("commandValue")
                                                ? action.commandValue
                                            : key == std::string_view("appPath") ? action.appPath
                                                                                 : action.linkUrl;
  if (value && !value->empty())
    FUZZ_CHECK(configured(saved, action.actionType, key, *value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view frame = input.substr(0, split);
  const std::string_view layout_text =
      split == std::string_view::npos ? std::string_view("{}") : input.substr(split + 1);

  const auto envelope = ostrel::read_device_envelope(frame);
  if (!envelope || envelope->type != "press" || !envelope->payload)
    return 0;
  const std::string payload = ostrel::to_compact_json(*envelope->payload);
  const auto press = ostrel::button_config_from_json(std::string_view(payload));
  if (!press)
    return 0;

  const auto layout = ostrel::parse_json(layout_text);
  if (layout) {
    if (ostrel::press_is_configured(*press, *layout)) {
      const auto saved = saved_objects_of(*layout, press->id);
      if (press->steps && !press->steps->empty()) {
        for (const auto& step : *press->steps)
          check_launch(saved, step);
      } else {
        check_launch(saved, *press);
      }
    }
  }

  // The very button saved in a layout is always admitted, but for texts holding "{value}":
  // those wait for a device's number in its place.
  if (payload.find("{value}") != std::string::npos)
    return 0;
  Json own = Json::parse(payload);
  const Json saved_layout = {
      {"boards",
       Json::array({{{"id", "b"},
                     {"pages", Json::array({{{"id", "p"}, {"buttons", Json::array({own})}}})}}})}};
  FUZZ_CHECK(ostrel::press_is_configured(*press, saved_layout));
  return 0;
}
