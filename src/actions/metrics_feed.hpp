#pragma once
// The processor and memory load that "monitor" buttons show: sampled at a fixed period for
// the whole life of the process and broadcast to every device as `metric_update`.

#include <chrono>
#include <filesystem>
#include <memory>

#include "actions/feed_support.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/system_metrics.hpp"

namespace ostrel {

inline constexpr std::chrono::milliseconds kDefaultMetricsInterval{5000};
inline constexpr std::chrono::milliseconds kShortestMetricsInterval{1000};
// Lets the first processor measurement span some time before the first sample.
inline constexpr std::chrono::milliseconds kMetricsSettleDelay{200};
// The layout is read again after this many samples; saving it does not notify the feed.
inline constexpr int kSamplesPerIntervalRead = 30;

// The sampling period a raw layout asks for: the smallest non-negative integer
// `monitorConfig.intervalMs` of its "monitor" buttons, raised to kShortestMetricsInterval;
// kDefaultMetricsInterval without one. Only the top-level `pages` (the active board), or the
// legacy top-level `buttons` when `pages` is not a non-empty array, are looked at.
std::chrono::milliseconds metrics_interval_of_layout(const Json& layout);

// The period from "layout.json" in the directory; kDefaultMetricsInterval when the file is
// missing, unreadable or not JSON. Never fails.
Task<std::chrono::milliseconds> read_metrics_interval(std::filesystem::path config_dir);

// {cpu_percent, ram_percent}: the single-precision values widened as they are; a value that
// is not finite is null.
Json metric_update_payload(float cpu_percent, float ram_percent);

// A periodic tick: the first comes at once; a tick taken late is followed by the next one a
// full period after it, so missed ticks are never made up in a burst.
class PeriodicTicker {
 public:
  PeriodicTicker(FeedClock& clock, std::chrono::milliseconds period);
  Task<void> tick();

 private:
  FeedClock* clock_;
  std::chrono::milliseconds period_;
  FeedClock::time_point deadline_;
};

// The feed's state, advanced one sample at a time (run_metrics_loop repeats next_sample).
class MetricsFeed {
 public:
  // Loads the reader's figures. `clock` must outlive the feed.
  MetricsFeed(std::filesystem::path config_dir, std::unique_ptr<SystemMetricsSource> source,
              FeedClock& clock);

  // Takes the processor figures once more, settles, reads the period and starts the ticks.
  Task<void> start();
  // Waits for the next tick, samples, broadcasts and waits until the hub has taken it; every
  // kSamplesPerIntervalRead samples, reads the period again.
  Task<void> next_sample();

  std::chrono::milliseconds period() const { return period_; }

 private:
  std::filesystem::path config_dir_;
  SystemMetricsReader reader_;
  FeedClock* clock_;
  std::chrono::milliseconds period_ = kDefaultMetricsInterval;
  PeriodicTicker ticker_;
  int samples_ = 0;
};

// Endless: samples and broadcasts until the process ends. The first form runs the feed on a
// thread of its own, so that a tick wakes one thread; the second runs it where it is awaited.
Task<void> run_metrics_loop(std::filesystem::path config_dir);
Task<void> run_metrics_loop(std::filesystem::path config_dir,
                            std::unique_ptr<SystemMetricsSource> source, FeedClock& clock);

}  // namespace ostrel
