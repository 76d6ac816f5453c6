#pragma once
// Small UTF-8 text helpers shared by everything that cleans text from outside (device
// messages, command output, system names).

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal invalid
// part, as the Unicode recommendation says).
std::string utf8_lossy(std::string_view bytes);

// Without Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` characters (Unicode scalar values) of valid UTF-8; a character is
// never split.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace ostrel
