#pragma once
// The one reader of JSON texts that come from outside (device frames, presses, bridge
// arguments, files): a single linear pass without recursion, so neither deep nesting nor
// wide input can stall or overflow the thread that reads.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace ostrel {

struct RecordShape;

// Texts nested deeper than this do not read.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The whole text must be one JSON value with nothing but white space after it. With a record
// shape, a known key of that record (or of a record nested in it) that occurs twice is an
// error; any other repeated key keeps its last value.
Expected<Json, std::string> read_json_text(std::string_view text,
                                           const RecordShape* record = nullptr);

// Why a text did not read when its values are counted.
struct JsonRefusal {
  bool too_many_values = false;  // the text holds more values than allowed
  std::string text;
};

// As read_json_text, but the text may hold at most `max_values` values (each scalar, array
// and object counts one; keys do not). The read stops at the first value past the bound, so
// memory follows the bound, not the text: a few bytes of text make a value of about a
// hundred bytes in memory.
Expected<Json, JsonRefusal> read_json_text_counted(std::string_view text, std::size_t max_values,
                                                   const RecordShape* record = nullptr);

}  // namespace ostrel
