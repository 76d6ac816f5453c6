#include <gtest/gtest.h>

#include "actions/unsaved_press_log.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// One line a minute per device: a device's second drop within the minute is quiet, another
// device still gets its line, and the minute after the last line the device is told again.
TEST(UnsavedPressLog, AtMostOneLineAMinutePerDevice) {
  struct Step {
    const char* device;
    std::chrono::seconds at;
    bool due;
  };
  const Step steps[] = {
      {"10.0.0.2:5000", 0s, true},   {"10.0.0.2:5000", 1s, false},  {"10.0.0.3:5000", 2s, true},
      {"10.0.0.2:5001", 3s, true},   {"10.0.0.2:5000", 59s, false}, {"10.0.0.2:5000", 60s, true},
      {"10.0.0.3:5000", 61s, false}, {"10.0.0.3:5000", 62s, true},
  };
  UnsavedPressLog log;
  const UnsavedPressLog::Clock::time_point start{};
  for (const auto& step : steps)
    EXPECT_EQ(log.due(step.device, start + step.at), step.due)
        << step.device << " at " << step.at.count();
}

}  // namespace
}  // namespace ostrel
