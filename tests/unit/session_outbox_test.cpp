#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/session_outbox.hpp"

namespace ostrel {
namespace {

std::optional<std::string> pop(const SessionOutbox& outbox) {
  return block_on(outbox->pop());
}

TEST(SessionOutbox, RepliesUpToTheBoundAreKeptInOrderAndWrittenOnesMakeRoom) {
  auto outbox = SessionOutboxQueue::create(10);
  int overflows = 0;
  outbox->on_overflow([&] { ++overflows; });
  EXPECT_TRUE(outbox->push("abcd"));
  EXPECT_TRUE(outbox->push("efghij"));  // exactly at the bound
  auto first = pop(outbox);
  EXPECT_EQ(first, "abcd");
  // Popped but not yet written still counts.
  outbox->written(first->size());
  EXPECT_TRUE(outbox->push("klmn"));
  EXPECT_EQ(pop(outbox), "efghij");
  EXPECT_EQ(pop(outbox), "klmn");
  EXPECT_EQ(overflows, 0);
}

TEST(SessionOutbox, GoingOverTheBoundDropsTheTextClosesTheQueueAndReportsOnce) {
  auto outbox = SessionOutboxQueue::create(8);
  std::atomic<int> overflows = 0;
  outbox->on_overflow([&] { ++overflows; });
  EXPECT_TRUE(outbox->push("12345678"));
  // A device asking from several threads at once: one report, nothing more is kept.
  std::vector<std::jthread> flooders;
  for (int t = 0; t < 4; ++t) {
    flooders.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(outbox->push("x"));
    });
  }
  flooders.clear();
  EXPECT_EQ(overflows.load(), 1);
  EXPECT_EQ(pop(outbox), "12345678");
  EXPECT_EQ(pop(outbox), std::nullopt);
  outbox->written(8);
  EXPECT_FALSE(outbox->push("y")) << "a closed outbox takes nothing, even with room";
}

TEST(SessionOutbox, AClosedOutboxDropsRepliesWithoutReportingAnOverflow) {
  auto outbox = SessionOutboxQueue::create(4);
  int overflows = 0;
  outbox->on_overflow([&] { ++overflows; });
  outbox->close();
  EXPECT_FALSE(outbox->push("late"));
  EXPECT_FALSE(outbox->push("far too long for the bound"));
  EXPECT_EQ(pop(outbox), std::nullopt);
  EXPECT_EQ(overflows, 0);
}

}  // namespace
}  // namespace ostrel
