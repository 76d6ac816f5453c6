#pragma once
// Blob identifiers and the names offered uploads are saved under.

#include <string>
#include <string_view>

namespace ostrel {

// 32 lower-case hexadecimal digits from the system's entropy source (the clock's
// nanoseconds when that fails).
std::string new_blob_id();

// The offered name reduced to a plain file name: the last path component, no control or
// reserved characters, at most 120 characters, no leading dots; "file" when nothing is left.
std::string clean_offer_name(std::string_view offered);

// True for exactly 32 lower-case hexadecimal digits.
bool is_blob_id(std::string_view text);

}  // namespace ostrel
