#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/press_runs.hpp"

namespace ostrel {
namespace {

using Clock = PressRuns::Clock;

std::size_t lines_of(const std::string& text) {
  std::size_t lines = 0;
  for (auto at = text.find("press from"); at != std::string::npos;
       at = text.find("press from", at + 1))
    ++lines;
  return lines;
}

TEST(PressRuns, EachHostAndAllDevicesHaveTheirBound) {
  std::size_t trims = 0;
  Clock::time_point now{};
  PressRuns runs([&trims] { ++trims; }, [&now] { return now; });
  std::vector<PressRuns::Slot> held;
  ::testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < PressRuns::kPerHost; ++i)
    held.push_back(*runs.take("10.0.0.1:5000"));
  // The device's next presses are dropped, with one line for the lot.
  EXPECT_FALSE(runs.take("10.0.0.1:5000"));
  EXPECT_FALSE(runs.take("10.0.0.1:5000"));
  // Other devices run theirs until all devices together reach theirs.
  for (std::size_t device = 2; held.size() < PressRuns::kInAll; ++device) {
    for (std::size_t i = 0; i < PressRuns::kPerHost && held.size() < PressRuns::kInAll; ++i)
      held.push_back(*runs.take("10.0.0." + std::to_string(device) + ":5000"));
  }
  EXPECT_FALSE(runs.take("10.0.0.99:5000"));
  EXPECT_EQ(lines_of(::testing::internal::GetCapturedStderr()), 1u);

  // A run that ends frees a place for its device; later drops log again only after a while.
  held.erase(held.begin());
  EXPECT_TRUE(runs.take("10.0.0.1:5000"));  // taken and given back at once
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(runs.take("10.0.0.1:5000").has_value());
  held.push_back(*runs.take("10.0.0.1:5000"));
  EXPECT_FALSE(runs.take("10.0.0.1:5000"));
  now += PressRuns::kLogEvery;
  EXPECT_FALSE(runs.take("10.0.0.1:5000"));
  EXPECT_EQ(lines_of(::testing::internal::GetCapturedStderr()), 1u);

  // Once every run has ended after such a burst, the memory is handed back, once.
  EXPECT_EQ(trims, 0u);
  held.clear();
  EXPECT_EQ(runs.in_flight(), 0u);
  EXPECT_EQ(trims, 1u);
  held.push_back(*runs.take("10.0.0.1:5000"));
  held.clear();
  EXPECT_EQ(trims, 1u);
}

// The connections of one host share its runs; another host, however alike its address reads,
// has its own.
TEST(PressRuns, ConnectionsOfOneHostShareItsBound) {
  struct Case {
    const char* filler;
    const char* other;
    bool same_host;
  };
  const Case cases[] = {
      {"10.0.0.1:5000", "10.0.0.1:5001", true},   {"10.0.0.1:5000", "10.0.0.2:5000", false},
      {"10.0.0.1:5000", "10.0.0.10:5000", false}, {"10.0.0.10:5000", "10.0.0.1:5000", false},
      {"[fd00::1]:5000", "[fd00::1]:6000", true}, {"[fd00::1]:5000", "[fd00::10]:5000", false},
  };
  for (const auto& c : cases) {
    PressRuns runs;
    std::vector<PressRuns::Slot> held;
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < PressRuns::kPerHost; ++i)
      held.push_back(*runs.take(c.filler));
    EXPECT_EQ(runs.take(c.other).has_value(), !c.same_host) << c.filler << " then " << c.other;
    (void)::testing::internal::GetCapturedStderr();
    // Runs given back free the host's places for every connection of it.
    held.clear();
    EXPECT_TRUE(runs.take(c.other).has_value()) << c.other;
  }
}

}  // namespace
}  // namespace ostrel
