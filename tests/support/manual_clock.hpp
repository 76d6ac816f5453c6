#pragma once
// A feed clock that only moves when slept on or advanced: loops under test run at full speed
// and every instant they see is exact.

#include <chrono>

#include "actions/feed_support.hpp"

namespace ostrel::testing {

// Driven by one task at a time (tests run it through block_on).
class ManualClock final : public FeedClock {
 public:
  time_point now() const override { return now_; }
  Task<void> sleep_until(time_point when) override {
    if (when > now_)
      now_ = when;
    co_return;
  }

  void advance(std::chrono::milliseconds span) { now_ += span; }
  // Time since the clock was made.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - time_point{});
  }

 private:
  time_point now_{};
};

}  // namespace ostrel::testing
