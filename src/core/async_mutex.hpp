#pragma once
// A lock that a task awaits without blocking its worker thread. Waiters are served in the
// order they arrived; ownership passes straight to the next waiter on unlock.

#include <boost/asio/any_io_executor.hpp>
#include <deque>
#include <functional>
#include <mutex>

#include "core/runtime.hpp"

namespace ostrel {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    bool owns_lock() const { return owner_ != nullptr; }
    void release() {
      if (owner_)
        std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();
  // An unheld guard when the lock is taken.
  Guard try_lock();
  // How many tasks are queued for the lock right now.
  std::size_t waiter_count();

 private:
  void unlock();

  std::mutex state_;
  bool locked_ = false;
  struct Waiter {
    asio::any_io_executor executor;
    std::function<void()> resume;
  };
  std::deque<Waiter> waiters_;
};

}  // namespace ostrel
