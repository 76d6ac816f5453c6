// Processor and memory figures: the /proc parsers, the reader's arithmetic and the Linux
// source on real and prepared /proc files.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>

#include "platform/linux/proc_metrics.hpp"
#include "platform/system_metrics.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

struct StatCase {
  const char* name;
  const char* text;
  std::vector<CoreTicks> expected;
};

TEST(ProcStat, PerCoreBusyAndIdleTicks) {
  const StatCase cases[] = {
      {"modern kernel: total line and other lines ignored",
       "cpu  100 200 300 400 500 600 700 800 900 1000\n"
       "cpu0 1 2 3 4 5 6 7 8 9 10\n"
       "cpu1 10 20 30 40 50 60 70 80 90 100\n"
       "intr 12345 0 0\nctxt 999\nbtime 1700000000\n",
       // busy: user+nice+system+irq+softirq+steal; idle: idle+iowait; guest is in user already
       {{0, 1 + 2 + 3 + 6 + 7 + 8, 4 + 5}, {1, 10 + 20 + 30 + 60 + 70 + 80, 40 + 50}}},
      {"old kernel with four counters", "cpu 5 0 5 10\ncpu0 5 0 5 10\n", {{0, 10, 10}}},
      {"core numbers with gaps (offline cores) kept",
       "cpu3 1 1 1 1 0 0 0 0 0 0\ncpu12 2 2 2 2 0 0 0 0 0 0",
       {{3, 3, 1}, {12, 6, 2}}},
      {"tab separated", "cpu0\t7\t0\t0\t3\n", {{0, 7, 3}}},
      {"too few counters or junk skipped",
       "cpu0 1 2 3\ncpu1 1 2 x 4\ncpuX 1 2 3 4\ncpu2 -1 2 3 4\ncpu3 1 1 1 1\n",
       {{3, 3, 1}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_proc_stat(c.text), c.expected) << c.name;
}

struct MeminfoCase {
  const char* name;
  const char* text;
  std::optional<MemoryFigures> expected;
};

TEST(ProcMeminfo, TotalAndUsedBytes) {
  constexpr std::uint64_t kKiB = 1024;
  const MeminfoCase cases[] = {
      {"used is total minus available",
       "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
       "MemAvailable:    6000000 kB\nBuffers:          100 kB\nCached:   200 kB\n",
       MemoryFigures{16000000 * kKiB, 10000000 * kKiB}},
      {"without MemAvailable: free, buffers, cache and reclaimable slab are available",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\n"
       "SReclaimable: 25 kB\nSwapCached: 999 kB\n",
       MemoryFigures{1000 * kKiB, 625 * kKiB}},
      {"more available than total counts nothing used", "MemTotal: 100 kB\nMemAvailable: 200 kB\n",
       MemoryFigures{100 * kKiB, 0}},
      {"no MemTotal", "MemFree: 100 kB\nMemAvailable: 200 kB\n", std::nullopt},
      {"unreadable MemTotal", "MemTotal: lots kB\nMemAvailable: 200 kB\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_proc_meminfo(c.text), c.expected) << c.name;
}

// Hands out prepared samples, one per refresh; the last one repeats.
class ScriptedSource final : public SystemMetricsSource {
 public:
  ScriptedSource(std::deque<std::vector<CoreTicks>> cores, std::optional<MemoryFigures> memory)
      : cores_(std::move(cores)), memory_(memory) {}
  std::vector<CoreTicks> core_ticks() override {
    auto sample = cores_.front();
    if (cores_.size() > 1)
      cores_.pop_front();
    return sample;
  }
  std::optional<MemoryFigures> memory() override { return memory_; }

 private:
  std::deque<std::vector<CoreTicks>> cores_;
  std::optional<MemoryFigures> memory_;
};

struct LoadCase {
  const char* name;
  std::deque<std::vector<CoreTicks>> samples;  // the first is loaded on construction
  float expected_cpu;
};

TEST(SystemMetricsReader, ProcessorLoadIsTheMeanCoreShareBetweenTheLastTwoRefreshes) {
  const LoadCase cases[] = {
      {"two cores, 25% and 50%", {{{0, 100, 100}, {1, 0, 0}}, {{0, 101, 103}, {1, 1, 1}}}, 37.5f},
      {"a core without ticks in between counts 0",
       {{{0, 10, 10}, {1, 10, 10}}, {{0, 20, 10}, {1, 10, 10}}},
       50.0f},
      {"a core that appeared since counts 0", {{{0, 10, 10}}, {{0, 20, 10}, {1, 5, 0}}}, 50.0f},
      {"counters that went backwards count nothing", {{{0, 50, 50}}, {{0, 10, 60}}}, 0.0f},
      {"a third refresh measures from the second",
       {{{0, 0, 0}}, {{0, 100, 0}}, {{0, 100, 100}}},
       0.0f},
  };
  for (const auto& c : cases) {
    const std::size_t refreshes = c.samples.size() - 1;
    SystemMetricsReader reader(std::make_unique<ScriptedSource>(c.samples, MemoryFigures{1, 1}));
    for (std::size_t i = 0; i < refreshes; ++i)
      reader.refresh_cpu();
    EXPECT_EQ(reader.cpu_percent(), c.expected_cpu) << c.name;
  }
}

TEST(SystemMetricsReader, UnreadableFiguresGiveNoLoadAndNoMemoryUse) {
  SystemMetricsReader unreadable(
      std::make_unique<ScriptedSource>(std::deque<std::vector<CoreTicks>>{{}}, std::nullopt));
  unreadable.refresh_cpu();
  unreadable.refresh_memory();
  EXPECT_TRUE(std::isnan(unreadable.cpu_percent()));
  EXPECT_EQ(unreadable.ram_percent(), 0.0f);

  SystemMetricsReader empty_memory(std::make_unique<ScriptedSource>(
      std::deque<std::vector<CoreTicks>>{{{0, 1, 1}}}, MemoryFigures{0, 0}));
  EXPECT_EQ(empty_memory.ram_percent(), 0.0f);
}

TEST(SystemMetricsReader, MemoryUseIsComputedInSinglePrecision) {
  SystemMetricsReader reader(std::make_unique<ScriptedSource>(
      std::deque<std::vector<CoreTicks>>{{{0, 1, 1}}}, MemoryFigures{3, 1}));
  reader.refresh_memory();
  EXPECT_EQ(reader.ram_percent(), 1.0f / 3.0f * 100.0f);
}

TEST(ProcMetricsSource, ReadsTheStatAndMeminfoFilesOfItsRoot) {
  testing::TempConfig temp;
  const auto proc = temp.root() / "proc";
  std::filesystem::create_directories(proc);
  std::ofstream(proc / "stat") << "cpu  4 0 0 4\ncpu0 4 0 0 4\n";
  std::ofstream(proc / "meminfo") << "MemTotal: 8 kB\nMemAvailable: 2 kB\n";
  ProcMetricsSource source(proc);
  EXPECT_EQ(source.core_ticks(), (std::vector<CoreTicks>{{0, 4, 4}}));
  EXPECT_EQ(source.memory(), (MemoryFigures{8 * 1024, 6 * 1024}));

  ProcMetricsSource missing(temp.root() / "nowhere");
  EXPECT_TRUE(missing.core_ticks().empty());
  EXPECT_EQ(missing.memory(), std::nullopt);
}

TEST(ProcMetricsSource, ThisSystemHasCoresAndMemory) {
  SystemMetricsReader reader(make_system_metrics_source());
  reader.refresh_cpu();
  reader.refresh_memory();
  EXPECT_GE(reader.cpu_percent(), 0.0f);
  EXPECT_LE(reader.cpu_percent(), 100.0f);
  EXPECT_GT(reader.ram_percent(), 0.0f);
  EXPECT_LE(reader.ram_percent(), 100.0f);
}

}  // namespace
}  // namespace ostrel
