#pragma once
// JSON types and the written forms the core uses. Generic values (`Json`) keep their object
// keys sorted by bytes; typed records that must keep field order use `OrderedJson`.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A floating-point number as written: the shortest digits that read back as the same value,
// always with a fraction or an exponent (3.0, 0.25, 1e300, 1.5e-7); not finite: null.
std::string float_json_text(double value);

// One compact text ({"a":1}).
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);
// Two blanks per level, ": " after keys, no final line feed.
std::string to_pretty_json(const Json& value);
std::string to_pretty_json(const OrderedJson& value);

// The whole text must be one JSON value with nothing but white space after it; read by
// `read_json_text` (deep texts do not read).
Expected<Json, std::string> parse_json(std::string_view text);

// How an unexpected value is named in reader errors: integer `5`, string "x", map, ...
std::string describe_json_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace ostrel
