#include "core/text.hpp"

#include <array>
#include <cstddef>

namespace ostrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at `i`, or the length of its longest valid start (at
// least 1) to be replaced as one unit.
std::size_t utf8_unit(std::string_view bytes, std::size_t i, bool& valid) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  }
  std::size_t j = i + 1;
  while (j - i <= need && j < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[j]);
    if (next < low || next > high)
      break;
    low = 0x80;
    high = 0xBF;
    ++j;
  }
  valid = need > 0 && j - i == need + 1;
  return j - i;
}

// White space beyond ASCII, as UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Byte length of the white-space character that `text` starts with, or 0.
std::size_t leading_white_space(std::string_view text) {
  if (text.empty())
    return 0;
  if (is_ascii_white_space(text.front()))
    return 1;
  for (std::string_view space : kWideWhiteSpace) {
    if (text.starts_with(space))
      return space.size();
  }
  return 0;
}

// Byte length of the white-space character that `text` ends with, or 0.
std::size_t trailing_white_space(std::string_view text) {
  if (text.empty())
    return 0;
  if (is_ascii_white_space(text.back()))
    return 1;
  for (std::string_view space : kWideWhiteSpace) {
    if (text.ends_with(space))
      return space.size();
  }
  return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool valid = false;
    const std::size_t length = utf8_unit(bytes, i, valid);
    text.append(valid ? bytes.substr(i, length) : kReplacement);
    i += length;
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = leading_white_space(text))
    text.remove_prefix(length);
  while (std::size_t length = trailing_white_space(text))
    text.remove_suffix(length);
  return text;
}

}  // namespace ostrel
