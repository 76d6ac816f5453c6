#pragma once
// A wake-up one task waits for, with a period: the wait ends when the period has passed or
// the signal is woken, whichever comes first. A wake-up while nobody waits is kept (one
// permit) and ends the next wait at once.

#include <chrono>
#include <memory>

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

  struct Shared;

 private:
  // Shared with the pending timer, which may outlive a wait that a wake-up ended.
  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel
