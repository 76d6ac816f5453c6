/*
 * Converts between bytes and base64 text, three bytes to four characters at a time. Both
 * directions pack a group into one integer and take it apart with shifts. Encoding accepts any
 * bytes; decoding stops with nothing at the first broken rule. Empty input gives an empty string
 * both ways.
 */
#include "core/base64.hpp"

namespace ostrel {

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  // Without the cast, a byte from 0x80 up could be sign-extended and spoil the higher bits of n.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned n = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - at; rest > 0) {
    // One or two bytes are left. "M" (0x4D) gives n = 0x4D0000, so the digits 19 and 16 and the
    // text "TQ==".
    const unsigned n = (byte(at) << 16) | (rest == 2 ? byte(at + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Zeroed, so padded places add nothing to the group.
    int values[4] = {};
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding may fill only the last two places of the last group: "A===" fails at k = 1.
        if (!last || k < 2)
          return std::nullopt;
        ++padding;
        continue;
      }
      if (padding > 0)
        return std::nullopt;  // data after padding
      values[k] = value_of(c);
      if (values[k] < 0)
        return std::nullopt;
    }
    // "TQ==" gives 0x4D0000 and yields one byte; "TR==" gives 0x4D1000, whose low 16 bits are not
    // zero, and is refused.
    const unsigned group =
        (static_cast<unsigned>(values[0]) << 18) | (static_cast<unsigned>(values[1]) << 12) |
        (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    // The bits that padding leaves over must be zero, so every file has one spelling.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
      return std::nullopt;
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2)
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1)
      bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

}  // namespace ostrel
