#include "actions/press_runs.hpp"

#include <string_view>

#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "core/runtime.hpp"
#include "platform/freed_memory.hpp"

namespace ostrel {

PressRuns::PressRuns(std::function<void()> all_ended, std::function<Clock::time_point()> now)
    : all_ended_(std::move(all_ended)), now_(std::move(now)) {}

namespace {

// "ip:port" (or "[v6]:port") to the address alone: every connection of one host shares it.
std::string host_of(std::string_view device) {
  if (const auto colon = device.rfind(':');
      colon != std::string_view::npos && device.find(':') == colon)
    device = device.substr(0, colon);
  else if (device.starts_with('[') && device.find("]:") != std::string_view::npos)
    device = device.substr(1, device.find("]:") - 1);
  return std::string(device);
}

}  // namespace

void PressRuns::Slot::give_back() {
  if (auto* runs = std::exchange(runs_, nullptr))
    runs->give_back(host_);
}

std::optional<PressRuns::Slot> PressRuns::take(const std::string& device) {
  std::string host = host_of(device);
  std::optional<std::string> line;
  {
    std::lock_guard guard(lock_);
    auto found = per_host_.find(host);
    const std::size_t own = found == per_host_.end() ? 0 : found->second;
    if (own < kPerHost && in_all_ < kInAll) {
      if (found == per_host_.end())
        per_host_.emplace(host, 1);
      else
        ++found->second;
      ++in_all_;
      most_since_ended_ = std::max(most_since_ended_, in_all_);
      return Slot(this, std::move(host));
    }
    ++dropped_;
    const auto now = now_();
    if (!last_line_ || now - *last_line_ >= kLogEvery) {
      last_line_ = now;
      line = "press from " + device + " dropped: " + std::to_string(own) + " runs of " + host +
             " and " + std::to_string(in_all_) + " in all in flight (" + std::to_string(dropped_) +
             " presses dropped since the last notice)";
      dropped_ = 0;
    }
  }
  if (line)
    write_log("warn", "app", *line);
  return std::nullopt;
}

std::size_t PressRuns::in_flight() {
  std::lock_guard guard(lock_);
  return in_all_;
}

void PressRuns::give_back(const std::string& host) {
  bool all_ended = false;
  {
    std::lock_guard guard(lock_);
    auto found = per_host_.find(host);
    if (found != per_host_.end() && --found->second == 0)
      per_host_.erase(found);
    --in_all_;
    if (in_all_ == 0) {
      all_ended = most_since_ended_ >= kPerHost;
      most_since_ended_ = 0;
    }
  }
  if (all_ended && all_ended_)
    all_ended_();
}

PressRuns& device_press_runs() {
  // After a burst the heap holds the runs' freed frames in the workers' arenas: handed back
  // to the system from the blocking pool, off the runtime's workers.
  static ProcessWide<PressRuns> runs(
      [] { asio::post(Runtime::instance().blocking_pool(), [] { return_freed_memory(); }); });
  return runs.get();
}

}  // namespace ostrel
