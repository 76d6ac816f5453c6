#pragma once
// Processor and memory load of this computer. The platform supplies raw counters; the reader
// turns two successive processor samples into a load figure.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// Tick counters of one processor core since boot.
struct CoreTicks {
  unsigned core = 0;  // the system's number for the core
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;
  bool operator==(const CoreTicks&) const = default;
};

struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  bool operator==(const MemoryFigures&) const = default;
};

// Where the raw figures come from; each call reads them afresh.
class SystemMetricsSource {
 public:
  virtual ~SystemMetricsSource() = default;
  // Every core's counters; empty when they cannot be read.
  virtual std::vector<CoreTicks> core_ticks() = 0;
  // None when the figures cannot be read.
  virtual std::optional<MemoryFigures> memory() = 0;
};

// This system's source.
std::unique_ptr<SystemMetricsSource> make_system_metrics_source();

// Keeps the last two processor samples and the last memory sample.
class SystemMetricsReader {
 public:
  // Loads every figure once, so the first processor refresh already measures a span.
  explicit SystemMetricsReader(std::unique_ptr<SystemMetricsSource> source);

  void refresh_cpu();
  void refresh_memory();

  // Mean over the cores of each core's busy share between the last two processor refreshes,
  // in percent; a core without ticks in between (or without an earlier sample) counts 0. Not
  // a number when no core could be read.
  float cpu_percent() const;
  // Used over total memory in percent; 0 when the total is unknown or 0.
  float ram_percent() const;

 private:
  std::unique_ptr<SystemMetricsSource> source_;
  std::vector<CoreTicks> previous_;
  std::vector<CoreTicks> current_;
  MemoryFigures memory_;
};

}  // namespace ostrel
