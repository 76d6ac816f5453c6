#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

std::string encode_base64(std::string_view bytes);
// The canonical form only: padding required, no white space, no stray bits.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace ostrel
