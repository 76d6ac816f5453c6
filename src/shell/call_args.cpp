/*
 * Reads typed arguments out of a call's JSON and words the errors for those that do not fit. The
 * optional readers do the type checks and treat an absent key and an explicit null alike, as no
 * value. The required readers build on them and turn "no value" into an error, looking the key up
 * again to tell null from absent.
 */
#include "shell/call_args.hpp"

#include <limits>

namespace ostrel {

namespace {

// Unsigned numbers are tested first because the integer test accepts them too, and a huge one read
// as int64 would wrap. 3000000000 exceeds 2147483647 and gives the range error, while 1.5, and
// even 1.0, is a floating-point value and gives the type error.
Expected<std::int32_t, std::string> read_int32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return static_cast<std::int32_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
  } else {
    return fail(invalid_type(value, "i32"));
  }
  return fail("invalid value: " + describe_json_value(value) + ", expected i32");
}

}  // namespace

// Arguments that are not an object behave as if every key were absent. The pointer refers into
// `args_`, so it must not outlive it.
const Json* CallArgs::find(const char* key) const {
  if (!args_.is_object())
    return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string CallArgs::invalid(const char* key, const std::string& message) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_ + "`: " + message;
}

// For key `id` of command `open` the full text reads: invalid args `id` for command `open`:
// command open missing required key id.
std::string CallArgs::missing(const char* key) const {
  return invalid(key, "command " + call_ + " missing required key " + key);
}

// Unlike the typed readers, this accepts an explicit null as a value; only an absent key fails.
CallArgs::Read<Json> CallArgs::any(const char* key) const {
  const Json* value = find(key);
  if (!value)
    return fail(missing(key));
  return *value;
}

CallArgs::Read<std::string> CallArgs::text(const char* key) const {
  auto value = optional_text(key);
  if (!value)
    return fail(std::move(value).error());
  // The outer check above caught a wrong type; an empty inner optional means null or absent, and
  // each has its own message.
  if (!*value)
    return fail(find(key) ? invalid(key, invalid_type(nullptr, "a string")) : missing(key));
  return std::move(**value);
}

CallArgs::Read<bool> CallArgs::boolean(const char* key) const {
  auto value = optional_boolean(key);
  if (!value)
    return fail(std::move(value).error());
  if (!*value)
    return fail(find(key) ? invalid(key, invalid_type(nullptr, "a boolean")) : missing(key));
  return **value;
}

CallArgs::Read<double> CallArgs::number(const char* key) const {
  auto value = optional_number(key);
  if (!value)
    return fail(std::move(value).error());
  if (!*value)
    return fail(find(key) ? invalid(key, invalid_type(nullptr, "f64")) : missing(key));
  return **value;
}

CallArgs::Read<std::int32_t> CallArgs::int32(const char* key) const {
  auto value = optional_int32(key);
  if (!value)
    return fail(std::move(value).error());
  if (!*value)
    return fail(find(key) ? invalid(key, invalid_type(nullptr, "i32")) : missing(key));
  return **value;
}

CallArgs::Read<std::optional<std::string>> CallArgs::optional_text(const char* key) const {
  const Json* value = find(key);
  if (!value || value->is_null())
    return std::optional<std::string>();
  if (!value->is_string())
    return fail(invalid(key, invalid_type(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

CallArgs::Read<std::optional<bool>> CallArgs::optional_boolean(const char* key) const {
  const Json* value = find(key);
  if (!value || value->is_null())
    return std::optional<bool>();
  // No conversion takes place: 0, 1 and "true" are refused.
  if (!value->is_boolean())
    return fail(invalid(key, invalid_type(*value, "a boolean")));
  return std::optional<bool>(value->get<bool>());
}

CallArgs::Read<std::optional<double>> CallArgs::optional_number(const char* key) const {
  const Json* value = find(key);
  if (!value || value->is_null())
    return std::optional<double>();
  // Integers pass as well and are converted to double, so very large ones may lose precision.
  if (!value->is_number())
    return fail(invalid(key, invalid_type(*value, "f64")));
  return std::optional<double>(value->get<double>());
}

CallArgs::Read<std::optional<std::int32_t>> CallArgs::optional_int32(const char* key) const {
  const Json* value = find(key);
  if (!value || value->is_null())
    return std::optional<std::int32_t>();
  auto number = read_int32(*value);
  if (!number)
    return fail(invalid(key, number.error()));
  return std::optional<std::int32_t>(*number);
}

}  // namespace ostrel
