#include "core/json.hpp"

namespace ostrel {

namespace {
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, kReplace);
}
std::string to_compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, kReplace);
}
std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, kReplace);
}
std::string to_pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, kReplace);
}

Expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, kReplace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace ostrel
