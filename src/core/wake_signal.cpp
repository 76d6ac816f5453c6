#include "core/wake_signal.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <mutex>

namespace ostrel {

namespace {

struct Waiter {
  std::function<void(bool)> resume;  // posts the waiting task's continuation
  bool done = false;                 // under the signal's lock
  asio::steady_timer timer;
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
};

}  // namespace

struct WakeSignal::Shared {
  std::mutex lock;
  bool permit = false;
  std::shared_ptr<Waiter> waiter;

  void finish(const std::shared_ptr<Waiter>& ending, bool woken) {
    {
      std::lock_guard guard(lock);
      if (ending->done)
        return;
      ending->done = true;
      if (waiter == ending)
        waiter.reset();
    }
    ending->resume(woken);
  }
};

WakeSignal::WakeSignal() : shared_(std::make_shared<Shared>()) {}

void WakeSignal::notify() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard guard(shared_->lock);
    if (!shared_->waiter) {
      shared_->permit = true;
      return;
    }
    waiter = shared_->waiter;
  }
  shared_->finish(waiter, true);
}

Task<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration period) {
  co_return co_await wait_until_woken(period);
}

Task<bool> WakeSignal::wait() {
  co_return co_await wait_until_woken(std::nullopt);
}

Task<bool> WakeSignal::wait_until_woken(std::optional<std::chrono::steady_clock::duration> period) {
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [shared = shared_, executor, period](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto holder = std::make_shared<decltype(handler)>(std::move(handler));
    auto waiter = std::make_shared<Waiter>(executor);
    waiter->resume = [holder](bool woken) {
      auto target = asio::get_associated_executor(*holder);
      asio::post(target, [holder, woken] { std::move (*holder)(woken); });
    };
    {
      std::lock_guard guard(shared->lock);
      if (!shared->permit) {
        shared->waiter = waiter;
        // Started under the lock, so a wake-up never meets a timer half set.
        if (period) {
          waiter->timer.expires_after(*period);
          waiter->timer.async_wait([shared, waiter](const boost::system::error_code&) {
            shared->finish(waiter, false);
          });
        }
        if (slot.is_connected()) {
          slot.assign([shared, waiter](asio::cancellation_type) { shared->finish(waiter, false); });
        }
        return;
      }
      shared->permit = false;
      waiter->done = true;
    }
    waiter->resume(true);
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace ostrel
