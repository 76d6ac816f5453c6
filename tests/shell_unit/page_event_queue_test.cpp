// What of a burst of events reaches the page, and how much of it may wait.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/page_event_queue.hpp"

namespace ostrel {
namespace {

using Event = std::pair<std::string, std::string>;  // name, payload

// The event and payload a script hands to the page's bridge, as `"name",payload`.
std::string delivered(const std::string& script) {
  const auto from = script.find("__emit(");
  const auto to = script.rfind(");");
  if (from == std::string::npos || to == std::string::npos)
    return "unreadable: " + script;
  return script.substr(from + 7, to - from - 7);
}

// Every script the queue hands over, each run as soon as it is handed.
std::vector<std::string> hand_over_all(PageEventQueue& queue) {
  std::vector<std::string> scripts;
  queue.begin_hand_over();
  while (auto script = queue.next()) {
    scripts.push_back(delivered(*script));
    queue.ran();
  }
  return scripts;
}

TEST(PageEventQueue, WhatOfABurstReachesThePage) {
  struct Case {
    const char* what;
    std::vector<Event> burst;
    std::vector<std::string> page_gets;
  };
  const Case cases[] = {
      {"a device's presses are the core's alone",
       {{"trigger-macro", R"({"id":"a"})"}, {"ping-event", "1"}, {"trigger-macro", "{}"}},
       {R"("ping-event",1)"}},
      {"the newest device list, in the place of the first",
       {{"clients-changed", "[1]"},
        {"ping-event", "1"},
        {"clients-changed", "[2]"},
        {"client-count-changed", R"({"count":2})"},
        {"clients-changed", "[3]"}},
       {R"("clients-changed",[3])", R"("ping-event",1)", R"("client-count-changed",{"count":2})"}},
      {"a switch right behind one of its name replaces it",
       {{"board-changed", R"("a")"},
        {"board-changed", R"("b")"},
        {"accent-changed", R"("#111")"},
        {"accent-changed", R"("#222")"}},
       {R"("board-changed","b")", R"("accent-changed","#222")"}},
      {"switches with others between keep their order: the accent is the first board's",
       {{"board-changed", R"("a")"}, {"accent-changed", R"("#111")"}, {"board-changed", R"("b")"}},
       {R"("board-changed","a")", R"("accent-changed","#111")", R"("board-changed","b")"}},
      {"other events each reach it, in order",
       {{"clip-received", R"({"kind":"text"})"},
        {"clip-received", R"({"kind":"text"})"},
        {"sound-imported", R"({"buttonId":"s"})"}},
       {R"("clip-received",{"kind":"text"})", R"("clip-received",{"kind":"text"})",
        R"("sound-imported",{"buttonId":"s"})"}},
  };
  for (const auto& c : cases) {
    PageEventQueue queue;
    for (const auto& [name, payload] : c.burst)
      (void)queue.push(name, payload);
    EXPECT_EQ(hand_over_all(queue), c.page_gets) << c.what;
  }
}

// A flood of events the page may miss waits within the bound, with one log line for the lot;
// the events among them that must arrive still reach the page, in order.
TEST(PageEventQueue, AFloodWaitsWithinItsBoundAndWhatMustArriveStillDoes) {
  struct Case {
    const char* what;
    std::size_t payload_bytes;
    std::size_t fewest_waiting;  // of the events that may be dropped, once the bound is reached
    std::size_t most_waiting;
  };
  const Case cases[] = {
      {"small events: bounded by count", 16, PageEventQueue::kMostWaiting,
       PageEventQueue::kMostWaiting},
      {"large events: bounded by bytes", 64 * 1024, PageEventQueue::kMostBytes / (64 * 1024 + 100),
       PageEventQueue::kMostBytes / (64 * 1024)},
  };
  for (const auto& c : cases) {
    PageEventQueue queue;
    const std::string payload = '"' + std::string(c.payload_bytes, 'x') + '"';
    ::testing::internal::CaptureStderr();
    const auto started = PageEventQueue::Clock::now();
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < 3 * PageEventQueue::kMostWaiting; ++i) {
      (void)queue.push("ping-event", payload);
      if (i % 100 == 0) {
        const std::string sound = R"({"buttonId":"b)" + std::to_string(i) + R"("})";
        kept.push_back(R"("sound-imported",)" + sound);
        (void)queue.push("sound-imported", sound);
      }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_LE(queue.waiting(), c.most_waiting + kept.size()) << c.what;
    EXPECT_GE(queue.waiting(), c.fewest_waiting) << c.what;
    EXPECT_NE(log.find("page events dropped"), std::string::npos) << c.what;
    // One line for the flood, and one more for each period it lasted (a slow build takes long).
    std::size_t lines = 0;
    for (auto at = log.find("page events dropped"); at != std::string::npos;
         at = log.find("page events dropped", at + 1))
      ++lines;
    const auto periods = (PageEventQueue::Clock::now() - started) / PageEventQueue::kLogEvery;
    EXPECT_LE(lines, 1 + static_cast<std::size_t>(periods)) << log;

    std::vector<std::string> arrived;
    for (const auto& script : hand_over_all(queue)) {
      if (script.starts_with(R"("sound-imported")"))
        arrived.push_back(script);
    }
    EXPECT_EQ(arrived, kept) << c.what;
    // Once the page has taken what waited, events wait again.
    (void)queue.push("ping-event", payload);
    EXPECT_EQ(queue.waiting(), 1u) << c.what;
  }
}

// The web view is handed a few scripts at a time, and one hand-over is asked for per burst.
TEST(PageEventQueue, TheViewHoldsAFewScriptsAtATimeAndOneHandOverIsAskedPerBurst) {
  PageEventQueue queue;
  EXPECT_TRUE(queue.push("ping-event", "1"));
  for (int i = 2; i <= 100; ++i)
    EXPECT_FALSE(queue.push("ping-event", std::to_string(i)));
  EXPECT_FALSE(queue.push("trigger-macro", "{}"));

  queue.begin_hand_over();
  std::size_t handed = 0;
  while (queue.next())
    ++handed;
  EXPECT_EQ(handed, PageEventQueue::kMostInPage);
  // Each script the view has run makes room for one more.
  queue.ran();
  EXPECT_TRUE(queue.next().has_value());
  EXPECT_FALSE(queue.next().has_value());
  // A push after the hand-over began asks for another.
  EXPECT_TRUE(queue.push("ping-event", "101"));
  EXPECT_FALSE(queue.push("ping-event", "102"));
}

}  // namespace
}  // namespace ostrel
