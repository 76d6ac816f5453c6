#pragma once
// Devices told that the program ends, before it does.

#include <chrono>

#include "core/runtime.hpp"

namespace ostrel {

// Every device session, and each one that starts from now on, closes with "going away";
// completes once all have ended, or after `bound`, whichever comes first.
Task<void> close_devices_going_away(std::chrono::milliseconds bound);

}  // namespace ostrel
