#pragma once
// Waiting for a condition that another thread or process brings about.

#include <chrono>
#include <functional>

namespace ostrel::testing {

// Waits until the predicate holds, looking every `pause`; false when it never did. The bound
// only ends a failing test, so it is generous enough for a machine under load.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds pause = std::chrono::milliseconds(2));

}  // namespace ostrel::testing
