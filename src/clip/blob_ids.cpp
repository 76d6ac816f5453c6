/*
 * Makes blob ids and checks their form, and reduces a name offered by a device to one that can be
 * used for a file. The functions share no state. Both sides of the id code must agree: new_blob_id
 * writes exactly the 32 lower-case digits that is_blob_id accepts.
 */
#include "clip/blob_ids.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ostrel {

std::string new_blob_id() {
  std::array<unsigned char, 16> bytes{};
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    unsigned __int128 value = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;
    // Lowest byte first: a value of 0x1234 gives the bytes 34 and 12, then zeros.
    for (auto& byte : bytes) {
      byte = static_cast<unsigned char>(value & 0xff);
      value >>= 8;
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (const unsigned char byte : bytes) {
    // The high half comes first, so 0xa7 becomes "a7".
    id.push_back(kDigits[byte >> 4]);
    id.push_back(kDigits[byte & 0xf]);
  }
  return id;
}

bool is_blob_id(std::string_view text) {
  if (text.size() != 32)
    return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

namespace {

bool dropped_from_name(char32_t c) {
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f))
    return true;
  switch (c) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string clean_offer_name(std::string_view offered) {
  // Either slash separates, so "a\b/c.txt" gives "c.txt"; a trailing slash leaves nothing and ends
  // as "file".
  const auto last_separator = offered.find_last_of("/\\");
  if (last_separator != std::string_view::npos)
    offered.remove_prefix(last_separator + 1);

  // Device text arrives as JSON and so as UTF-8; anything else is replaced, never passed on.
  const auto characters = decode_utf8(utf8_lossy(offered)).value_or(std::u32string());
  std::string kept;
  std::size_t kept_count = 0;
  for (const char32_t c : characters) {
    // Counts characters kept, not bytes or characters dropped.
    if (kept_count == 120)
      break;
    if (dropped_from_name(c))
      continue;
    append_utf8(kept, c);
    ++kept_count;
  }
  // Trimming comes before the dots, so " .profile" becomes "profile".
  std::string_view name = trim_white_space(kept);
  while (name.starts_with('.'))
    name.remove_prefix(1);
  if (name.empty())
    return "file";
  return std::string(name);
}

}  // namespace ostrel
