#include "support/eventually.hpp"

#include <thread>

namespace ostrel::testing {

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate())
      return true;
    std::this_thread::sleep_for(pause);
  }
  return predicate();
}

}  // namespace ostrel::testing
