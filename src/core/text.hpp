#pragma once
// Small text helpers shared by the stores, the device server and the shell.

#include <string>
#include <string_view>

namespace ostrel {

// UTF-8 with every ill-formed sequence (its longest valid start, at least one byte) replaced
// by U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Without Unicode white space (ASCII and the wide forms such as U+00A0 and U+3000) at both
// ends. Works on any bytes: only whole white-space characters are removed.
std::string_view trim_white_space(std::string_view text);

}  // namespace ostrel
