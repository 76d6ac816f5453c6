#pragma once
// System metrics from the Linux /proc file system.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system_metrics.hpp"

namespace ostrel {

// The per-core "cpuN" lines of /proc/stat. Busy time is user, nice, system, irq, softirq and
// steal; idle time is idle and iowait (guest time is already part of user and nice). A line
// without its first four counters is skipped.
std::vector<CoreTicks> parse_proc_stat(std::string_view text);

// Total memory and memory in use (total minus what is available) from /proc/meminfo. Kernels
// without "MemAvailable" count free, buffers, page cache and reclaimable slab as available.
// None without "MemTotal".
std::optional<MemoryFigures> parse_proc_meminfo(std::string_view text);

class ProcMetricsSource final : public SystemMetricsSource {
 public:
  explicit ProcMetricsSource(std::filesystem::path proc_root = "/proc");
  std::vector<CoreTicks> core_ticks() override;
  std::optional<MemoryFigures> memory() override;

 private:
  std::filesystem::path proc_root_;
};

}  // namespace ostrel
