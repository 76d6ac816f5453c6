#pragma once
// How many runs of device presses may be in flight: a device that floods presses of a saved
// macro whose steps wait would otherwise park a run per press for as long as the macro lasts.
// A press past the bound is dropped whole (not run, not shown), with one log line now and then.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel {

class PressRuns {
 public:
  // A device presses a button at most a few times a second and most macros last seconds, so
  // 64 runs in flight is pressing faster than anyone taps. The bound is per host (IP address),
  // not per connection: a host may open as many connections as it likes, and 64 of 256 leaves
  // three quarters of the runs to the other devices however many connections one host opens.
  // A waiting run costs a few kilobytes; a run may hold a child process.
  static constexpr std::size_t kPerHost = 64;
  static constexpr std::size_t kInAll = 256;
  // At most one line about dropped presses per this long; it counts those since the last one.
  static constexpr std::chrono::seconds kLogEvery{10};

  using Clock = std::chrono::steady_clock;
  // `all_ended` runs (on the thread that ended the last run) each time the runs in flight fall
  // to none after more than a few: the place to give their memory back.
  explicit PressRuns(std::function<void()> all_ended = {},
                     std::function<Clock::time_point()> now = Clock::now);

  // A place for one run, given back when the slot is dropped.
  class Slot {
   public:
    Slot(Slot&& other) noexcept
        : runs_(std::exchange(other.runs_, nullptr)), host_(std::move(other.host_)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        give_back();
        runs_ = std::exchange(other.runs_, nullptr);
        host_ = std::move(other.host_);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { give_back(); }

   private:
    friend class PressRuns;
    Slot(PressRuns* runs, std::string host) : runs_(runs), host_(std::move(host)) {}
    void give_back();
    PressRuns* runs_;
    std::string host_;
  };

  // A slot for a run of the press of `device` ("ip:port"), or none when its host or all
  // devices are at the bound (the press is then dropped and counted for the log line).
  std::optional<Slot> take(const std::string& device);

  std::size_t in_flight();

 private:
  void give_back(const std::string& host);

  std::function<void()> all_ended_;
  std::function<Clock::time_point()> now_;
  std::mutex lock_;
  std::map<std::string, std::size_t, std::less<>> per_host_;
  std::size_t in_all_ = 0;
  std::size_t most_since_ended_ = 0;
  std::size_t dropped_ = 0;
  std::optional<Clock::time_point> last_line_;
};

// The program's bound on presses from devices.
PressRuns& device_press_runs();

}  // namespace ostrel
