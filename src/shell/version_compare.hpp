#pragma once
// Version texts as the updater compares them: numbers separated by ".", optionally led by
// "v" ("26.11.2622", "v26.12"). Missing parts count as 0, so "1.2" equals "1.2.0".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace ostrel {

using VersionParts = std::vector<std::uint64_t>;

// Every part must be digits only; anything else (blanks, "-beta", empty parts) is refused,
// so a manifest cannot offer a version that compares by accident.
Expected<VersionParts, std::string> parse_version(std::string_view text);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`.
int compare_versions(const VersionParts& a, const VersionParts& b);

// Whether `candidate` is newer than `current`; an error when either is not a version.
Expected<bool, std::string> is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace ostrel
