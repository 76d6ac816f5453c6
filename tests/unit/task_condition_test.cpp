#include "core/task_condition.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <future>

namespace ostrel {
namespace {

// Tasks on the shared runtime that wait for `value` to reach a wanted number.
struct Waits {
  TaskCondition condition;
  std::atomic<int> value{0};

  static Task<void> wait(Waits* waits, int wanted) {
    co_await waits->condition.wait_until([waits, wanted] { return waits->value.load() >= wanted; });
  }
  std::future<void> start(int wanted) {
    return asio::co_spawn(Runtime::instance().executor(), wait(this, wanted), asio::use_future);
  }
  // Blocks until `count` tasks wait.
  void until_waiting(std::size_t count) const {
    while (condition.waiting() != count)
      std::this_thread::yield();
  }
};

TEST(TaskCondition, AConditionThatHoldsEndsTheWaitAtOnce) {
  Waits waits;
  waits.value = 1;
  waits.start(1).get();
  EXPECT_EQ(waits.condition.waiting(), 0u);
}

TEST(TaskCondition, ANotifyWakesOnlyTheWaitersWhoseConditionNowHolds) {
  Waits waits;
  auto first = waits.start(1);
  auto second = waits.start(2);
  waits.until_waiting(2);

  waits.condition.notify_all();  // nothing changed: both keep waiting
  waits.value = 1;
  waits.condition.notify_all();
  first.get();
  EXPECT_EQ(waits.condition.waiting(), 1u);
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  waits.value = 2;
  waits.condition.notify_all();
  second.get();
}

TEST(TaskCondition, AChangeNotifiedWhileTheWaitStartsIsNeverLost) {
  // The change and its notify race the start of each wait; every wait must still end.
  for (int round = 0; round < 200; ++round) {
    Waits waits;
    auto waiting = waits.start(1);
    waits.value = 1;
    waits.condition.notify_all();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << round;
  }
}

TEST(TaskCondition, CancellingTheWaitingTaskEndsItsWait) {
  Waits waits;
  auto strand = asio::make_strand(Runtime::instance().executor());
  asio::cancellation_signal cancel;
  std::promise<std::exception_ptr> ended;
  auto wait = [&]() -> Task<void> { co_await waits.condition.wait_until([] { return false; }); };
  asio::co_spawn(strand, wait(),
                 asio::bind_cancellation_slot(
                     cancel.slot(), [&](std::exception_ptr error) { ended.set_value(error); }));
  waits.until_waiting(1);
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(ended.get_future().get()) << "the wait ends with an error, not as if it held";
  EXPECT_EQ(waits.condition.waiting(), 0u);
}

}  // namespace
}  // namespace ostrel
