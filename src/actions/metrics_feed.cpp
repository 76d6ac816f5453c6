#include "actions/metrics_feed.hpp"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "core/device_link.hpp"

namespace ostrel {

namespace {

// The buttons the devices show now: those of the active board's pages as mirrored at the top
// level, or the legacy top-level list.
std::vector<const Json*> shown_buttons(const Json& layout) {
  std::vector<const Json*> buttons;
  auto add_all = [&](const Json* list) {
    if (!list || !list->is_array())
      return;
    for (const Json& button : *list)
      buttons.push_back(&button);
  };
  const Json* pages = json_member(layout, "pages");
  if (pages && pages->is_array() && !pages->empty()) {
    for (const Json& page : *pages)
      add_all(json_member(page, "buttons"));
  } else {
    add_all(json_member(layout, "buttons"));
  }
  return buttons;
}

std::optional<std::chrono::milliseconds> monitor_interval(const Json& button) {
  const Json* kind = json_member(button, "buttonKind");
  if (!kind || *kind != "monitor")
    return std::nullopt;
  const Json* config = json_member(button, "monitorConfig");
  const Json* interval = config ? json_member(*config, "intervalMs") : nullptr;
  return interval ? feed_interval_field(*interval) : std::nullopt;
}

Json percent_json(float value) {
  return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr);
}

// The feed's own event loop, run by one thread. The feed is the only thing that wakes the
// program at rest; on the shared runtime each of its ticks woke two workers (the one that took
// the timer hands the runtime's wait for events to another while it samples), here a tick
// wakes this thread alone.
class MetricsThread {
 public:
  MetricsThread()
      : thread_([this] {
          ::pthread_setname_np(::pthread_self(), "ostrel-metrics");
          io_.run();
        }) {}
  MetricsThread(const MetricsThread&) = delete;
  MetricsThread& operator=(const MetricsThread&) = delete;
  ~MetricsThread() {
    keep_running_.reset();
    io_.stop();
  }  // the thread is joined next

  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_{1};  // one thread: a ready handler never wakes a second one
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_ =
      asio::make_work_guard(io_);
  std::jthread thread_;
};

}  // namespace

std::chrono::milliseconds metrics_interval_of_layout(const Json& layout) {
  std::optional<std::chrono::milliseconds> smallest;
  for (const Json* button : shown_buttons(layout)) {
    if (auto interval = monitor_interval(*button))
      smallest = smallest ? std::min(*smallest, *interval) : *interval;
  }
  if (!smallest)
    return kDefaultMetricsInterval;
  return std::max(*smallest, kShortestMetricsInterval);
}

Task<std::chrono::milliseconds> read_metrics_interval(std::filesystem::path config_dir) {
  auto layout = co_await read_raw_layout(std::move(config_dir));
  co_return layout ? metrics_interval_of_layout(*layout) : kDefaultMetricsInterval;
}

Json metric_update_payload(float cpu_percent, float ram_percent) {
  Json payload = Json::object();
  payload["cpu_percent"] = percent_json(cpu_percent);
  payload["ram_percent"] = percent_json(ram_percent);
  return payload;
}

PeriodicTicker::PeriodicTicker(FeedClock& clock, std::chrono::milliseconds period)
    : clock_(&clock), period_(period), deadline_(clock.now()) {}

Task<void> PeriodicTicker::tick() {
  const auto now = clock_->now();
  if (now < deadline_) {
    co_await clock_->sleep_until(deadline_);
    deadline_ += period_;
  } else {
    deadline_ = now + period_;
  }
}

MetricsFeed::MetricsFeed(std::filesystem::path config_dir,
                         std::unique_ptr<SystemMetricsSource> source, FeedClock& clock)
    : config_dir_(std::move(config_dir)),
      reader_(std::move(source)),
      clock_(&clock),
      ticker_(clock, period_) {}

Task<void> MetricsFeed::start() {
  // Processor load is measured between two refreshes.
  reader_.refresh_cpu();
  co_await clock_->sleep_for(kMetricsSettleDelay);
  period_ = co_await read_metrics_interval(config_dir_);
  ticker_ = PeriodicTicker(*clock_, period_);
  samples_ = 0;
}

Task<void> MetricsFeed::next_sample() {
  co_await ticker_.tick();
  reader_.refresh_cpu();
  reader_.refresh_memory();
  Json payload = metric_update_payload(reader_.cpu_percent(), reader_.ram_percent());
  co_await device_link().broadcast("metric_update", std::move(payload));
  if (++samples_ < kSamplesPerIntervalRead)
    co_return;
  samples_ = 0;
  const auto period = co_await read_metrics_interval(config_dir_);
  if (period == period_)
    co_return;
  period_ = period;
  ticker_ = PeriodicTicker(*clock_, period_);
  // The new ticker's first tick is immediate; the next sample follows one new period later.
  co_await ticker_.tick();
}

Task<void> run_metrics_loop(std::filesystem::path config_dir) {
  MetricsThread own;
  Task<void> loop =
      run_metrics_loop(std::move(config_dir), make_system_metrics_source(), steady_feed_clock());
  co_await asio::co_spawn(own.executor(), std::move(loop), asio::use_awaitable);
}

Task<void> run_metrics_loop(std::filesystem::path config_dir,
                            std::unique_ptr<SystemMetricsSource> source, FeedClock& clock) {
  MetricsFeed feed(std::move(config_dir), std::move(source), clock);
  co_await feed.start();
  for (;;)
    co_await feed.next_sample();
}

}  // namespace ostrel
