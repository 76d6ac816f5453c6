/*
 * Exercises the async mutex, the hand-off of blocking work to its own pool, and the identity of
 * the two process-wide file locks, using real threads. The test thread starts coroutines on the
 * shared runtime and waits for them through futures or block_on, so their results are checked only
 * after they have finished. Data written from several threads is atomic, locked or split into one
 * slot per thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/layout_store.hpp"
#include "core/runtime.hpp"
#include "core/server_config.hpp"

namespace ostrel {
namespace {

// Even a timer that is due at once completes through the executor, so the coroutine suspends and
// others get a chance to run while the caller holds the mutex.
Task<void> yield_once() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(0));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, HoldersNeverOverlapAndWaitersAreServedInOrder) {
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex order_lock;
  std::vector<int> order;

  auto first = mutex.try_lock();  // hold it while the waiters queue up
  ASSERT_TRUE(first.owns_lock());
  EXPECT_FALSE(mutex.try_lock().owns_lock());

  constexpr int kTasks = 50;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kTasks; ++i) {
    // Each waiter is queued before the next one starts, so the queue order is known.
    done.push_back(asio::co_spawn(
        Runtime::instance().executor(),
        [&, i]() -> Task<void> {
          // Held until the coroutine body ends, so the count below drops before the next waiter
          // gets in.
          auto held = co_await mutex.lock();
          // fetch_add returns the count before the addition; anything but 0 means another holder
          // is still inside.
          if (inside.fetch_add(1) != 0)
            overlapped = true;
          co_await yield_once();
          {
            // The block ends this thread lock right after the push, so it is never held across a
            // suspension.
            std::lock_guard guard(order_lock);
            order.push_back(i);
          }
          inside.fetch_sub(1);
        },
        asio::use_future));
    // Waiter i is queued once the count reaches i + 1. This relies on the first lock still being
    // held; otherwise waiters would leave the queue and the loop might not end.
    while (mutex.waiter_count() <= static_cast<std::size_t>(i))
      std::this_thread::yield();
  }
  first.release();
  for (auto& f : done)
    f.get();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i)
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheRuntime) {
  auto result = block_on([]() -> Task<std::pair<bool, bool>> {
    const auto caller = std::this_thread::get_id();
    auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    // The coroutine may resume on a different runtime thread than it started on, so the pool
    // thread is compared with both.
    const auto resumed = std::this_thread::get_id();
    // The blocking pool is not a runtime worker; afterwards we are back on a worker.
    co_return std::make_pair(worker != caller && worker != resumed,
                             Runtime::instance().io().get_executor().running_in_this_thread());
  }());
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(result.second);

  std::atomic<bool> ran{false};
  // The lambda with its captures is a temporary that lives until the end of this statement;
  // block_on finishes the coroutine within it.
  block_on([&]() -> Task<void> { co_await run_blocking([&] { ran = true; }); }());
  EXPECT_TRUE(ran);
}

TEST(ProcessWideState, IsCreatedOnceWhateverThreadAsksFirst) {
  std::vector<const void*> seen(16);
  {
    // The closing brace of this block joins the threads, so all slots are written before they are
    // read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] {
        seen[i] = i % 2 ? static_cast<const void*>(&layout_file_lock())
                        : static_cast<const void*>(&server_file_lock());
      });
    }
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i % 2 ? static_cast<const void*>(&layout_file_lock())
                             : static_cast<const void*>(&server_file_lock()));
  }
  EXPECT_NE(static_cast<const void*>(&layout_file_lock()),
            static_cast<const void*>(&server_file_lock()));
}

}  // namespace
}  // namespace ostrel
