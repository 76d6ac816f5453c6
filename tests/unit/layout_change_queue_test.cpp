#include "device/layout_change_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_app.hpp"

namespace ostrel {
namespace {

LayoutChange accent(std::optional<std::string> colour) {
  return {LayoutChange::Kind::accent, std::move(colour)};
}

LayoutChange board(std::string id) {
  return {LayoutChange::Kind::board, std::move(id)};
}

// "accent #111111" or "board two", with how many devices asked.
std::string shown(const PendingChange& pending) {
  std::string text = pending.change.kind == LayoutChange::Kind::accent ? "accent " : "board ";
  text += pending.change.value.value_or("none");
  if (pending.devices.size() > 1)
    text += " x" + std::to_string(pending.devices.size());
  return text;
}

TEST(LayoutChangeQueue, MergesOnlyWhatTheNewerChangeMakesInvisible) {
  const AppRef app = std::make_shared<testing::RecordingApp>();
  const auto phone = SessionOutboxQueue::create();
  const auto tablet = SessionOutboxQueue::create();
  struct Case {
    const char* name;
    std::vector<std::pair<LayoutChange, SessionOutbox>> asked;
    std::vector<std::string> waiting;
  };
  const Case cases[] = {
      {"accents in a row become the newest",
       {{accent("#111111"), phone}, {accent("#222222"), phone}, {accent(std::nullopt), phone}},
       {"accent none"}},
      {"each device that asked hears of it once",
       {{accent("#111111"), phone}, {accent("#222222"), tablet}, {accent("#333333"), phone}},
       {"accent #333333 x2"}},
      {"a switch between accents keeps both",
       {{accent("#111111"), phone}, {board("two"), phone}, {accent("#222222"), phone}},
       {"accent #111111", "board two", "accent #222222"}},
      {"the same switch twice is one",
       {{board("two"), phone}, {board("two"), tablet}},
       {"board two x2"}},
      {"switches to different boards both stay",
       {{board("two"), phone}, {board("one"), phone}},
       {"board two", "board one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutChangeQueue queue;
    for (const auto& [change, device] : c.asked)
      ASSERT_TRUE(queue.add(app, change, ChangeAsker{device, true, nullptr}));
    std::vector<std::string> waiting;
    for (const auto& pending : queue.take_batch())
      waiting.push_back(shown(pending));
    EXPECT_EQ(waiting, c.waiting);
    EXPECT_TRUE(queue.empty());
  }
}

// Alternating changes cannot merge: the queue fills, and refuses only what would need a place.
TEST(LayoutChangeQueue, AFullQueueStillTakesWhatMergesAndEveryCallerIsKept) {
  const AppRef app = std::make_shared<testing::RecordingApp>();
  LayoutChangeQueue queue;
  for (std::size_t i = 0; queue.size() < LayoutChangeQueue::kMostPending; ++i) {
    ASSERT_TRUE(queue.add(app, i % 2 ? board("b" + std::to_string(i)) : accent("#000000"),
                          ChangeAsker{nullptr, true, nullptr}));
  }
  const bool last_is_accent = queue.size() % 2 == 1;
  EXPECT_FALSE(queue.add(app, last_is_accent ? board("x") : accent("#000000"), {}));
  const auto caller = AsyncQueue<Status>::create();
  EXPECT_TRUE(queue.add(app, last_is_accent ? accent("#ffffff") : board("b63"),
                        ChangeAsker{nullptr, false, caller}));
  auto batch = queue.take_batch();
  ASSERT_EQ(batch.size(), LayoutChangeQueue::kMostPending);
  EXPECT_EQ(batch.back().callers.size(), 1u);
  EXPECT_TRUE(batch.back().from_device);
}

// One application's changes are applied together; another's wait for the next batch.
TEST(LayoutChangeQueue, ABatchHoldsOneApplicationsChanges) {
  const AppRef first = std::make_shared<testing::RecordingApp>();
  const AppRef second = std::make_shared<testing::RecordingApp>();
  LayoutChangeQueue queue;
  ASSERT_TRUE(queue.add(first, accent("#111111"), {}));
  ASSERT_TRUE(queue.add(second, accent("#222222"), {}));
  ASSERT_TRUE(queue.add(first, board("two"), {}));
  auto batch = queue.take_batch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].app, first);
  EXPECT_EQ(batch[0].change, accent("#111111"));
  batch = queue.take_batch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].app, second);
  EXPECT_EQ(queue.take_batch().size(), 1u);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace ostrel
