/*
 * Parses dotted version texts into numbers and compares them part by part, so 26.10 ranks above
 * 26.9, which a plain text comparison would reverse. is_newer_version passes on the error of the
 * first text that does not parse.
 */
#include "shell/version_compare.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {

Expected<VersionParts, std::string> parse_version(std::string_view text) {
  // Taken before the "v" is removed, so errors quote the text as it was given.
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  if (text.empty())
    return fail("Not a version: " + quoted);
  VersionParts parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches leading, doubled and trailing dots. For "1." the second part starts at the text's
    // end, which substr allows, and is empty.
    if (part.empty())
      return fail("Not a version: " + quoted);
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9')
        return fail("Not a version: " + quoted);
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests value * 10 + digit without computing it, since unsigned overflow would wrap
      // silently. After 1844674407370955161 a digit 5 just reaches the maximum and passes; a 6 is
      // refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        return fail("Version part too large: " + quoted);
      value = value * 10 + digit;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return parts;
}

int compare_versions(const VersionParts& a, const VersionParts& b) {
  const std::size_t count = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Comparing 1.2 with 1.2.1 reads the absent third part as 0, and 0 against 1 gives -1.
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right)
      return left < right ? -1 : 1;
  }
  return 0;
}

Expected<bool, std::string> is_newer_version(std::string_view candidate, std::string_view current) {
  auto newer = parse_version(candidate);
  if (!newer)
    return fail(newer.error());
  auto now = parse_version(current);
  if (!now)
    return fail(now.error());
  return compare_versions(*newer, *now) > 0;
}

}  // namespace ostrel
