/*
 * Lends a lock to tasks through Guard objects: lock() takes it or queues a Waiter, and releasing
 * the Guard calls unlock(), which wakes the front waiter or marks the lock free. The mutex state_
 * protects locked_ and waiters_ for short steps and is not held while a task waits.
 */
#include "core/async_mutex.hpp"

namespace ostrel {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        std::unique_lock state(state_);
        if (!locked_) {
          locked_ = true;
          state.unlock();
          auto executor = asio::get_associated_executor(handler);
          // Posted, not called, so the task is not resumed from inside its own initiation.
          asio::post(executor, std::move(handler));
          return;
        }
        // Handlers are move-only; a shared holder lets std::function carry one.
        auto holder = std::make_shared<decltype(handler)>(std::move(handler));
        asio::any_io_executor executor = asio::get_associated_executor(*holder);
        waiters_.push_back(Waiter{std::move(executor), [holder] { std::move (*holder)(); }});
      },
      asio::use_awaitable);
  // On both paths locked_ is already true on behalf of this task.
  co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard state(state_);
  if (locked_)
    return Guard();
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiter_count() {
  std::lock_guard state(state_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  // Filled under state_ but posted after its release.
  Waiter next;
  {
    std::lock_guard state(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The lock stays taken: it now belongs to the woken waiter.
  asio::post(next.executor, std::move(next.resume));
}

}  // namespace ostrel
