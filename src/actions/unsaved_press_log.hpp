#pragma once
// A device's press that the saved layout does not configure is dropped; one log line says so,
// so a user can see why a button did nothing, without a device that keeps pressing filling
// the log.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel {

// At most one line a minute per device connection.
class UnsavedPressLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuiet = std::chrono::minutes(1);

  // Whether a line about this device ("ip:port") is due at `now`; if so, the minute starts.
  bool due(std::string_view device, Clock::time_point now);

 private:
  static constexpr auto kSweepEvery = std::chrono::seconds(1);
  std::mutex lock_;
  Clock::time_point last_sweep_{};
  std::map<std::string, Clock::time_point, std::less<>> last_line_;
};

// Logs "press of a button that is not saved: {id} (device {device})" when due.
void log_unsaved_press(std::string_view device, std::string_view button_id);

}  // namespace ostrel
