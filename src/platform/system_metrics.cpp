/*
 * Turns raw tick counters into load percentages. Each processor refresh shifts the current sample
 * to previous and reads a new one, and the percentage getters only compute from what the last
 * refreshes stored.
 */
#include "platform/system_metrics.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

// Counters can go backwards when a core is taken offline and back; that span counts nothing.
std::uint64_t ticks_since(std::uint64_t now, std::uint64_t before) {
  return now > before ? now - before : 0;
}

// Busy going 100 to 130 while idle goes 200 to 270 gives 30 / (30 + 70), so 30 percent.
float busy_share_percent(const CoreTicks& now, const CoreTicks* before) {
  if (!before)
    return 0.0f;
  const std::uint64_t busy = ticks_since(now.busy, before->busy);
  const std::uint64_t total = busy + ticks_since(now.idle, before->idle);
  if (total == 0)
    return 0.0f;
  return static_cast<float>(busy) / static_cast<float>(total) * 100.0f;
}

}  // namespace

SystemMetricsReader::SystemMetricsReader(std::unique_ptr<SystemMetricsSource> source)
    : source_(std::move(source)) {
  refresh_cpu();
  refresh_memory();
}

void SystemMetricsReader::refresh_cpu() {
  // A failed read leaves an empty sample here, so the next good refresh finds no earlier counters
  // and reports 0.
  previous_ = std::move(current_);
  current_ = source_->core_ticks();
}

void SystemMetricsReader::refresh_memory() {
  memory_ = source_->memory().value_or(MemoryFigures{});
}

float SystemMetricsReader::cpu_percent() const {
  if (current_.empty())
    return std::numeric_limits<float>::quiet_NaN();
  float sum = 0.0f;
  for (const CoreTicks& now : current_) {
    // Matched by core number, since a core going offline shifts positions in the list.
    auto before = std::find_if(previous_.begin(), previous_.end(),
                               [&](const CoreTicks& old) { return old.core == now.core; });
    sum += busy_share_percent(now, before == previous_.end() ? nullptr : &*before);
  }
  return sum / static_cast<float>(current_.size());
}

float SystemMetricsReader::ram_percent() const {
  if (memory_.total_bytes == 0)
    return 0.0f;
  return static_cast<float>(memory_.used_bytes) / static_cast<float>(memory_.total_bytes) * 100.0f;
}

}  // namespace ostrel
