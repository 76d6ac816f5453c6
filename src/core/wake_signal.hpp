#pragma once
// A wake-up one task waits for, with a period: the wait ends when the period has passed or
// the signal is woken, whichever comes first. A wake-up while nobody waits is kept (one
// permit) and ends the next wait at once.

#include <chrono>
#include <memory>
#include <optional>

#include "core/runtime.hpp"

namespace ostrel {

class WakeSignal {
 public:
  WakeSignal();
  // From any thread.
  void notify();
  // One waiter at a time. True when woken, false when the period passed (or the waiting task
  // was cancelled).
  Task<bool> wait_for(std::chrono::steady_clock::duration period);
  // The same without a period: only a wake-up (true) or a cancellation (false) ends it.
  Task<bool> wait();

  struct Shared;

 private:
  Task<bool> wait_until_woken(std::optional<std::chrono::steady_clock::duration> period);

  // Shared with the pending timer, which may outlive a wait that a wake-up ended.
  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel
