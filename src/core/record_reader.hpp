#pragma once
// Reading typed records from JSON, in a map form (known keys, others skipped) or an array
// form (the fields in order). Every error rejects the whole record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace ostrel {

// The names a record's reader reports and the keys it knows. `list_of` names the record
// that each element of an array-valued field is read as (macro steps).
struct RecordShape;
struct FieldShape {
  std::string_view key;
  bool required = false;
  const RecordShape* list_of = nullptr;
};
struct RecordShape {
  std::string_view name;  // "struct ButtonConfig"
  std::span<const FieldShape> fields;
};

// Parses a document and rejects a known key of a record (or of a nested record) that occurs
// twice, which a parsed value can no longer show. Unknown keys may repeat.
Expected<Json, std::string> parse_record_text(std::string_view text, const RecordShape& shape);

// Field readers: the value accepted, or the reader's error text.
using FieldError = std::string;
std::optional<FieldError> read_field(const Json& value, std::string& out);
std::optional<FieldError> read_field(const Json& value, std::optional<std::string>& out);
std::optional<FieldError> read_field(const Json& value, std::optional<Json>& out);
std::optional<FieldError> read_field(const Json& value, std::optional<std::uint64_t>& out);
std::optional<FieldError> read_field(const Json& value, std::uint16_t& out);
std::optional<FieldError> read_field(const Json& value, bool& out);

// Walks a record value: `read(index, value)` for each known field present (map form) or for
// every element (array form); then checks required fields. Returns the first error.
template <class ReadFn>
std::optional<FieldError> walk_record(const Json& value, const RecordShape& shape, ReadFn&& read) {
  const std::size_t count = shape.fields.size();
  if (value.is_array()) {
    if (value.size() != count) {
      return "invalid length " + std::to_string(value.size()) + ", expected " +
             std::string(shape.name) + " with " + std::to_string(count) + " elements";
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (auto error = read(i, value[i]))
        return error;
    }
    return std::nullopt;
  }
  if (!value.is_object())
    return invalid_type(value, shape.name);
  std::vector<bool> present(count, false);
  for (const auto& [key, member] : value.items()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (shape.fields[i].key != key)
        continue;
      present[i] = true;
      if (auto error = read(i, member))
        return error;
      break;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (shape.fields[i].required && !present[i]) {
      return "missing field `" + std::string(shape.fields[i].key) + "`";
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
