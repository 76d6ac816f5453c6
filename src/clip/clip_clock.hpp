#pragma once
// The clock of clipboard sharing's stores, and how long their entries live.

#include <chrono>

namespace ostrel {

using ClipClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kClipEntryLifetime{300};

}  // namespace ostrel
