#include "core/record_reader.hpp"

#include <limits>

#include "core/json_reader.hpp"

namespace ostrel {

Expected<Json, std::string> parse_record_text(std::string_view text, const RecordShape& shape) {
  return read_json_text(text, &shape);
}

std::optional<FieldError> read_field(const Json& value, std::string& out) {
  if (!value.is_string())
    return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<FieldError> read_field(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_string())
    return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<FieldError> read_field(const Json& value, std::optional<Json>& out) {
  if (value.is_null()) {
    out.reset();
  } else {
    out = value;
  }
  return std::nullopt;
}

std::optional<FieldError> read_field(const Json& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) {
      out = static_cast<std::uint64_t>(value.get<std::int64_t>());
      return std::nullopt;
    }
    return "invalid value: " + describe_json_value(value) + ", expected u64";
  }
  return invalid_type(value, "u64");
}

std::optional<FieldError> read_field(const Json& value, std::uint16_t& out) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    const bool negative = value.is_number_integer() && value.get<std::int64_t>() < 0;
    if (!negative && value.get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max()) {
      out = static_cast<std::uint16_t>(value.get<std::uint64_t>());
      return std::nullopt;
    }
    return "invalid value: " + describe_json_value(value) + ", expected u16";
  }
  return invalid_type(value, "u16");
}

std::optional<FieldError> read_field(const Json& value, bool& out) {
  if (!value.is_boolean())
    return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

}  // namespace ostrel
