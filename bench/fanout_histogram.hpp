#pragma once
// Latency histogram of the fan-out bench.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace fanout {

// Latencies in 2 % steps from 1 µs to about 100 s.
class Histogram {
 public:
  void add(std::int64_t ns) { ++buckets_[index(ns)]; }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i < kBuckets; ++i)
      buckets_[i] += other.buckets_[i];
  }
  std::uint64_t count() const {
    std::uint64_t total = 0;
    for (auto n : buckets_)
      total += n;
    return total;
  }
  // In milliseconds; NaN when empty.
  double percentile(double p) const {
    const std::uint64_t total = count();
    if (total == 0)
      return std::nan("");
    const auto wanted = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(total)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      seen += buckets_[i];
      if (seen >= wanted)
        return 1e-3 * std::pow(kStep, static_cast<double>(i) + 0.5);
    }
    return std::nan("");
  }
  void clear() { buckets_.fill(0); }

 private:
  static constexpr std::size_t kBuckets = 940;
  static constexpr double kStep = 1.02;
  static std::size_t index(std::int64_t ns) {
    if (ns <= 1000)
      return 0;
    const auto i =
        static_cast<std::size_t>(std::log(static_cast<double>(ns) / 1000.0) / std::log(kStep));
    return std::min(i, kBuckets - 1);
  }
  std::array<std::uint64_t, kBuckets> buckets_{};
};

}  // namespace fanout
