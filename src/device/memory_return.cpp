#include "device/memory_return.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <mutex>

#include "core/process_wide.hpp"
#include "core/runtime.hpp"
#include "platform/freed_memory.hpp"

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// How long without such work before the memory goes back: returning it costs a walk over
// every heap, and memory handed back in the middle of a burst is only taken again.
constexpr auto kQuiet = std::chrono::seconds(1);

class QuietReturn {
 public:
  void note() {
    {
      std::lock_guard guard(lock_);
      last_ = Clock::now();
      if (std::exchange(waiting_, true))
        return;
    }
    // Outside the lock: a task spawned from a runtime worker may start at once, here.
    spawn(wait_then_return());
  }

 private:
  Task<void> wait_then_return() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard guard(lock_);
        if (Clock::now() - last_ >= kQuiet) {
          waiting_ = false;
          break;
        }
        timer.expires_at(last_ + kQuiet);
      }
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_await run_blocking([] { return_freed_memory(); });
  }

  std::mutex lock_;
  Clock::time_point last_;
  bool waiting_ = false;
};

}  // namespace

void return_memory_when_quiet() {
  static ProcessWide<QuietReturn> quiet;
  quiet.get().note();
}

}  // namespace ostrel
