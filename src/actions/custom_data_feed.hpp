#pragma once
// The short texts that "custom" buttons show: each button's read command runs at the button's
// own interval while at least one device is connected, and the first line it prints goes to
// every device as `custom_value`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "actions/feed_support.hpp"
#include "actions/read_command.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

inline constexpr std::chrono::milliseconds kCustomRound{250};
inline constexpr std::chrono::milliseconds kDefaultCustomInterval{2000};
inline constexpr std::chrono::milliseconds kShortestCustomInterval{500};
// The layout is read again once this many whole seconds have passed since the last read.
inline constexpr std::chrono::seconds kCustomLayoutReadAfter{2};
inline constexpr std::size_t kCustomValueMaxChars = 80;

struct CustomButton {
  std::string read_command;  // trimmed, never empty
  std::chrono::milliseconds interval = kDefaultCustomInterval;
  bool operator==(const CustomButton&) const = default;
};

// By button id.
using CustomButtons = std::map<std::string, CustomButton, std::less<>>;

// Adds the custom buttons of an array of pages (each page's `buttons`), in order; a later
// button replaces an earlier one with the same id. Anything that is not an array adds nothing.
void collect_custom_buttons(const Json& pages, CustomButtons& buttons);
// The same for one `buttons` array.
void collect_custom_button_list(const Json& list, CustomButtons& buttons);
// Every board's pages then its own `buttons`, when `boards` is a non-empty array; else the
// top-level `pages` then the top-level `buttons`.
CustomButtons custom_buttons_of_layout(const Json& layout);

// The value a read command's output gives: the first line (split at line feeds) that is not
// blank after trimming, trimmed and cut to kCustomValueMaxChars characters; invalid UTF-8 is
// replaced. None when every line is blank.
std::optional<std::string> first_output_line(std::string_view output);

// The ids of buttons whose read command is running, shared by the supervisor and the readers.
class ReadsInFlight {
 public:
  // False when the id is already in flight.
  bool try_claim(const std::string& id);
  void release(std::string_view id);
  bool contains(std::string_view id) const;
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::set<std::string, std::less<>> ids_;
};

// One run of a button's read command: releases the id, then broadcasts `custom_value` with
// the value, if any.
Task<void> run_custom_read(std::string id, std::string command,
                           std::shared_ptr<ReadsInFlight> in_flight);
Task<void> run_custom_read(std::string id, std::string command,
                           std::shared_ptr<ReadsInFlight> in_flight, ReadCommandOptions options);

// Starts a reader for a claimed id without waiting for it.
using CustomReadStarter = std::function<void(std::string id, std::string command,
                                             std::shared_ptr<ReadsInFlight> in_flight)>;

struct CustomFeedHooks {
  std::function<std::uint64_t()> connection_count;
  CustomReadStarter start_read;
  // Completes once a device is connected; unset, a round without devices just ends.
  std::function<Task<void>()> until_connected;
  // How many times a device arrived while none was connected, and the wait for the next such
  // arrival. With both set, the supervisor sleeps through the rounds that could find nothing
  // due (such an arrival wakes it); unset, it looks every round.
  std::function<std::uint64_t()> arrival_count;
  std::function<Task<void>(std::uint64_t seen)> until_arrival_after;
};

// The live device count, a spawned run_custom_read, the waits for a device and the count of
// arrivals.
CustomFeedHooks default_custom_feed_hooks();

// The supervisor's state, advanced one round at a time (run_custom_data_loop repeats round).
class CustomDataSupervisor {
 public:
  // `clock` must outlive the supervisor.
  CustomDataSupervisor(std::filesystem::path config_dir, FeedClock& clock, CustomFeedHooks hooks);

  // Sleeps one kCustomRound; then, with a device connected, re-reads the layout when due and
  // starts the reader of every button that is due and not in flight. Without a device, or
  // once every device has left since the last round, it forgets the schedule, so every button
  // is due at once when one connects, and without a device it waits until one does. With the
  // arrival hooks it sleeps as many whole rounds as find nothing due, waking early when a
  // device arrives after all had left.
  Task<void> round();

  const CustomButtons& buttons() const { return buttons_; }
  const std::shared_ptr<ReadsInFlight>& in_flight() const { return in_flight_; }

 private:
  bool layout_read_due() const;
  Task<void> read_buttons();
  // Whole rounds from now to the first that has a layout read or a button due; at least 1.
  std::int64_t rounds_to_next_work() const;
  Task<void> sleep_until_next_round();

  std::filesystem::path config_dir_;
  FeedClock* clock_;
  CustomFeedHooks hooks_;
  CustomButtons buttons_;
  std::map<std::string, FeedClock::time_point, std::less<>> next_due_;
  std::shared_ptr<ReadsInFlight> in_flight_ = std::make_shared<ReadsInFlight>();
  std::optional<FeedClock::time_point> last_read_;
  std::uint64_t arrivals_seen_ = 0;
};

// Endless: supervises the custom buttons until the process ends.
Task<void> run_custom_data_loop(std::filesystem::path config_dir);
Task<void> run_custom_data_loop(std::filesystem::path config_dir, FeedClock& clock,
                                CustomFeedHooks hooks);

}  // namespace ostrel
