#pragma once
#include <string>
#include <string_view>

namespace ostrel {

// The one log function: "[target] message" on standard error; level "debug" is dropped.
// Lines from different threads never interleave.
void write_log(std::string_view level, std::string_view target, std::string_view message);

}  // namespace ostrel
