#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/memory_return.hpp"
#include "platform/freed_memory.hpp"
#include "support/process_memory.hpp"

namespace ostrel {
namespace {

// A burst of large buffers, some of which outlive it (as sessions and layouts leave a registry
// entry or a log line behind): once freed, the others lie in the middle of the heap, where the
// allocator keeps them, until they are handed back. What outlives the burst is as large as its
// buffers: small objects would be placed in the holes that earlier work of the process left,
// and the freed buffers, all together at the heap's top, would go back at once.
TEST(MemoryReturn, MemoryFreedByABurstGoesBackToTheSystemOnceQuiet) {
  if (testing::kSanitizerHeap)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in its quarantine";
  constexpr std::size_t kBlock = 96 * 1024;  // below the size the allocator maps on its own
  constexpr std::size_t kBlocks = 640;       // 60 MiB
  constexpr std::size_t kKeepEvery = 8;      // the last of every eight outlives the burst
  constexpr long kBurstKib = kBlock * kBlocks / 1024;
  // Memory that earlier work of this process freed goes back first, so the burst takes pages
  // that count.
  return_freed_memory();
  const long before = testing::rss_kib();
  std::vector<std::unique_ptr<char[]>> kept;
  {
    std::vector<std::unique_ptr<char[]>> burst;
    for (std::size_t i = 1; i <= kBlocks; ++i) {
      auto& block = i % kKeepEvery == 0 ? kept.emplace_back() : burst.emplace_back();
      block = std::make_unique<char[]>(kBlock);
      std::memset(block.get(), 1, kBlock);
    }
  }
  ASSERT_GT(testing::rss_kib() - before, kBurstKib / 2) << "the allocator kept the freed burst";

  return_memory_when_quiet();
  return_memory_when_quiet();  // a burst notes itself many times; once is enough
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::rss_kib() - before > kBurstKib / 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(testing::rss_kib() - before, kBurstKib / 4);
}

}  // namespace
}  // namespace ostrel
