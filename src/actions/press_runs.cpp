#include "actions/press_runs.hpp"

#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "core/runtime.hpp"
#include "platform/freed_memory.hpp"

namespace ostrel {

PressRuns::PressRuns(std::function<void()> all_ended, std::function<Clock::time_point()> now)
    : all_ended_(std::move(all_ended)), now_(std::move(now)) {}

void PressRuns::Slot::give_back() {
  if (auto* runs = std::exchange(runs_, nullptr))
    runs->give_back(device_);
}

std::optional<PressRuns::Slot> PressRuns::take(const std::string& device) {
  std::optional<std::string> line;
  {
    std::lock_guard guard(lock_);
    auto found = per_device_.find(device);
    const std::size_t own = found == per_device_.end() ? 0 : found->second;
    if (own < kPerDevice && in_all_ < kInAll) {
      if (found == per_device_.end())
        per_device_.emplace(device, 1);
      else
        ++found->second;
      ++in_all_;
      most_since_ended_ = std::max(most_since_ended_, in_all_);
      return Slot(this, device);
    }
    ++dropped_;
    const auto now = now_();
    if (!last_line_ || now - *last_line_ >= kLogEvery) {
      last_line_ = now;
      line = "press from " + device + " dropped: " + std::to_string(own) + " of its runs, " +
             std::to_string(in_all_) + " in all in flight (" + std::to_string(dropped_) +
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

void PressRuns::give_back(const std::string& device) {
  bool all_ended = false;
  {
    std::lock_guard guard(lock_);
    auto found = per_device_.find(device);
    if (found != per_device_.end() && --found->second == 0)
      per_device_.erase(found);
    --in_all_;
    if (in_all_ == 0) {
      all_ended = most_since_ended_ >= kPerDevice;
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
