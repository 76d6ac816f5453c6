#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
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

// Outboxes that share one budget of 10 bytes, each counting its overflows.
struct SharedOutboxes {
  std::shared_ptr<OutboxBudget> budget = std::make_shared<OutboxBudget>(10);
  std::vector<SessionOutbox> outboxes;
  std::vector<int> overflows;

  explicit SharedOutboxes(std::size_t count) : overflows(count, 0) {
    for (std::size_t i = 0; i < count; ++i) {
      outboxes.push_back(SessionOutboxQueue::create(SessionOutboxQueue::kDefaultByteLimit, budget));
      outboxes.back()->on_overflow([this, i] { ++overflows[i]; });
    }
  }
};

TEST(SessionOutbox, PastTheSharedBoundTheOutboxWhoseDeviceTookNothingLongestEndsFirst) {
  SharedOutboxes shared(3);
  auto [a, b, c] = std::tie(shared.outboxes[0], shared.outboxes[1], shared.outboxes[2]);
  EXPECT_TRUE(a->push("aaaaaa"));
  EXPECT_TRUE(b->push("bbb"));
  // 13 bytes would pass 10: `a`, waiting longest for its device, is ended to make room.
  EXPECT_TRUE(c->push("cccc"));
  EXPECT_EQ(shared.overflows, (std::vector<int>{1, 0, 0}));
  EXPECT_TRUE(a->closed());
  // What the ended outbox held no longer counts, and its late writes change nothing.
  a->written(6);
  // `b`'s device takes its reply and asks again: 10 of 10.
  EXPECT_EQ(pop(b), "bbb");
  b->written(3);
  EXPECT_TRUE(b->push("bbbbbb"));
  // Now `c` has waited longest: asking for more, it is the one refused and ended, however
  // much more `b` holds.
  EXPECT_FALSE(c->admit(1));
  EXPECT_EQ(shared.overflows, (std::vector<int>{1, 0, 1}));
  EXPECT_FALSE(b->closed());
  // A gone outbox makes room; a text larger than the whole budget is refused outright,
  // ending nobody else.
  shared.outboxes[2].reset();
  EXPECT_TRUE(b->push("bbbb"));  // 10 of 10
  SessionOutbox late =
      SessionOutboxQueue::create(SessionOutboxQueue::kDefaultByteLimit, shared.budget);
  EXPECT_FALSE(late->push("far more than ten bytes"));
  EXPECT_FALSE(b->closed());
  EXPECT_EQ(shared.overflows, (std::vector<int>{1, 0, 1}));
}

}  // namespace
}  // namespace ostrel
