#pragma once
// A device's press that cannot be read, or that the saved layout does not configure, is
// dropped; one log line says so and why, so a user can see why a button did nothing, without a
// device that keeps pressing filling the log.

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

// Why a press was dropped: its record cannot be read as a button, no saved button has its id,
// or the saved one configures something else than the record the device sent (an older copy
// of the layout on the phone, or a forgery).
enum class DroppedPress { unreadable, not_saved, differs_from_saved };

// Logs "press that cannot be read: {reader's error}", "press of a button that is not saved:
// {id}" or "press that differs from the saved button: {id}", then " (device {device})", when
// due; the error or id made fit for one line.
void log_dropped_press(DroppedPress why, std::string_view device, std::string_view subject);

}  // namespace ostrel
