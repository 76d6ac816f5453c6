#pragma once
// What the live button feeds share: a clock they sleep on (a manual one in tests) and the raw
// read of "layout.json".

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

class FeedClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~FeedClock() = default;
  virtual time_point now() const = 0;
  // Completes at `when`, at once when that has passed.
  virtual Task<void> sleep_until(time_point when) = 0;

  Task<void> sleep_for(std::chrono::milliseconds span);
};

// The steady clock and the runtime's timers; process-wide, never destroyed.
FeedClock& steady_feed_clock();

// Intervals longer than this are cut to it, so no deadline can overflow the clock.
inline constexpr std::chrono::milliseconds kLongestFeedInterval = std::chrono::hours(24);

// The milliseconds of a layout's interval field when it is a non-negative JSON integer, cut to
// kLongestFeedInterval; none for any other value (fractions, negatives, texts).
std::optional<std::chrono::milliseconds> feed_interval_field(const Json& value);

// The member `key` of an object; null for a missing key or a value that is not an object.
const Json* json_member(const Json& object, std::string_view key);

// "layout.json" in the directory as written, without normalisation, read on the blocking pool;
// none when it is missing, unreadable or not JSON.
Task<std::optional<Json>> read_raw_layout(std::filesystem::path config_dir);

}  // namespace ostrel
