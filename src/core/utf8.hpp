#pragma once
// Strict UTF-8 decoding and encoding of single characters.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The characters of the text; nothing when it is not valid UTF-8 (overlong forms, surrogates
// and values above U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t character);
std::string to_utf8(std::u32string_view characters);

}  // namespace ostrel
