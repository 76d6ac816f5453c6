#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/memory_return.hpp"
#include "support/process_memory.hpp"

namespace ostrel {
namespace {

// A burst of large buffers, each followed by a small object that outlives it (as sessions
// and layouts leave a registry entry or a log line behind): once freed, the large ones lie in
// the middle of the heap, where the allocator keeps them, until they are handed back.
TEST(MemoryReturn, MemoryFreedByABurstGoesBackToTheSystemOnceQuiet) {
  if (testing::kSanitizerHeap)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in its quarantine";
  constexpr std::size_t kBlock = 96 * 1024;  // below the size the allocator maps on its own
  constexpr std::size_t kBlocks = 640;       // 60 MiB
  constexpr long kBurstKib = kBlock * kBlocks / 1024;
  const long before = testing::rss_kib();
  std::vector<std::unique_ptr<char[]>> kept;
  {
    std::vector<std::unique_ptr<char[]>> burst;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      burst.push_back(std::make_unique<char[]>(kBlock));
      std::memset(burst.back().get(), 1, kBlock);
      kept.push_back(std::make_unique<char[]>(64));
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
