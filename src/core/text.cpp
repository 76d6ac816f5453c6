#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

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

// The code point of a well-formed sequence of `length` bytes at `i`.
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return code;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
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
  std::size_t begin = 0;
  while (begin < text.size()) {
    bool valid = false;
    const std::size_t length = utf8_unit(text, begin, valid);
    if (!valid || !is_white_space(decode(text, begin, length)))
      break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(text[start]))
      --start;
    bool valid = false;
    const std::size_t length = utf8_unit(text, start, valid);
    if (!valid || start + length != end || !is_white_space(decode(text, start, length)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
    ++i;
    while (i < text.size() && is_continuation(text[i]))
      ++i;
  }
  return text.substr(0, i);
}

std::optional<float> parse_f32(std::string_view text) {
  // from_chars takes no "+" but reads "nan(...)" and hexadecimal-free forms like strtof.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.find('(') != text.npos)
    return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size())
    return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    double wide = 0;
    auto [wide_end, wide_error] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (wide_error != std::errc() || wide_end != text.data() + text.size())
      return std::nullopt;
    if (std::fabs(wide) > std::numeric_limits<float>::max())
      return std::copysign(std::numeric_limits<float>::infinity(),
                           static_cast<float>(wide > 0 ? 1 : -1));
    return static_cast<float>(wide);
  }
  if (error != std::errc())
    return std::nullopt;
  return value;
}

}  // namespace ostrel
