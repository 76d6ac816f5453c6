#pragma once
// Text helpers for bytes that come from outside (child processes, devices, files).

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// UTF-8 with every ill-formed sequence replaced by one U+FFFD per maximal invalid part.
std::string utf8_lossy(std::string_view bytes);

// Cuts Unicode White_Space off both ends. Bytes that are not UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

// ASCII letters lowered, every other byte as it is.
std::string ascii_lower(std::string_view text);

// The first `count` characters of UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t count);

// A decimal number read as a 32-bit float: an optional sign, digits with an optional point
// and exponent, or "inf"/"infinity"/"nan"; nothing else around it. Too large is infinite.
std::optional<float> parse_f32(std::string_view text);

}  // namespace ostrel
