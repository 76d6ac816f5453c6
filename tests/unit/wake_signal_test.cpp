#include "core/wake_signal.hpp"

#include <gtest/gtest.h>

#include <future>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Far longer than any test runs: a wait that ends was woken.
constexpr auto kNever = std::chrono::hours(1);

TEST(WakeSignal, AWakeUpBeforeTheWaitIsKeptOnce) {
  WakeSignal signal;
  signal.notify();
  signal.notify();  // still one permit
  EXPECT_TRUE(block_on(signal.wait_for(kNever)));
  EXPECT_FALSE(block_on(signal.wait_for(1ms)));
}

TEST(WakeSignal, AWakeUpEndsAWaitInProgressWithOrWithoutAPeriod) {
  for (const bool with_period : {true, false}) {
    WakeSignal signal;
    std::promise<void> waiting;
    auto wait = [&]() -> Task<bool> {
      auto result = with_period ? signal.wait_for(kNever) : signal.wait();
      waiting.set_value();
      co_return co_await std::move(result);
    };
    auto woken = asio::co_spawn(Runtime::instance().executor(), wait(), asio::use_future);
    waiting.get_future().wait();
    // Whether the wake-up lands before or during the wait, the wait ends woken.
    signal.notify();
    EXPECT_TRUE(woken.get()) << with_period;
  }
}

TEST(WakeSignal, ThePeriodEndsAWaitNobodyWakes) {
  WakeSignal signal;
  EXPECT_FALSE(block_on(signal.wait_for(20ms)));
  signal.notify();
  EXPECT_TRUE(block_on(signal.wait_for(kNever)));
}

}  // namespace
}  // namespace ostrel
