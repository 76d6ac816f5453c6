#pragma once
// An unbounded queue that any thread pushes to and one task pops from. After close() pushes
// are discarded and pop() returns nothing once the queue is empty.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"

namespace ostrel {

template <class T>
class AsyncQueue : public std::enable_shared_from_this<AsyncQueue<T>> {
 public:
  static std::shared_ptr<AsyncQueue> create() {
    return std::shared_ptr<AsyncQueue>(new AsyncQueue());
  }

  // False when the queue is closed (the item is dropped).
  bool push(T item) { return push_bounded(std::move(item), SIZE_MAX); }

  // The same, but also false (the item dropped) when `limit` items already wait.
  bool push_bounded(T item, std::size_t limit) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard guard(lock_);
      if (closed_ || items_.size() >= limit)
        return false;
      if (waiter_) {
        waiter = std::move(waiter_);
        waiter_.reset();
      } else {
        items_.push_back(std::move(item));
        return true;
      }
    }
    finish(std::move(*waiter), std::optional<T>(std::move(item)));
    return true;
  }

  bool closed() const {
    std::lock_guard guard(lock_);
    return closed_;
  }

  void close() {
    std::optional<Waiter> waiter;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      if (items_.empty() && waiter_) {
        waiter = std::move(waiter_);
        waiter_.reset();
      }
    }
    if (waiter)
      finish(std::move(*waiter), std::nullopt);
  }

  // The next item, or nothing once closed and drained. One pop at a time.
  Task<std::optional<T>> pop() {
    auto initiate = [self = this->shared_from_this()](auto handler) {
      auto holder = std::make_shared<decltype(handler)>(std::move(handler));
      Waiter waiter{asio::get_associated_executor(*holder),
                    [holder](std::optional<T> item) { std::move (*holder)(std::move(item)); }};
      std::optional<T> ready;
      {
        std::lock_guard guard(self->lock_);
        if (!self->items_.empty()) {
          ready = std::move(self->items_.front());
          self->items_.pop_front();
        } else if (!self->closed_) {
          self->waiter_ = std::move(waiter);
          return;
        }
      }
      finish(std::move(waiter), std::move(ready));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<T>)>(
        std::move(initiate), asio::use_awaitable);
  }

 private:
  AsyncQueue() = default;

  struct Waiter {
    asio::any_io_executor executor;
    std::function<void(std::optional<T>)> complete;
  };

  static void finish(Waiter waiter, std::optional<T> item) {
    asio::post(waiter.executor, [complete = std::move(waiter.complete),
                                 item = std::move(item)]() mutable { complete(std::move(item)); });
  }

  mutable std::mutex lock_;
  std::deque<T> items_;
  std::optional<Waiter> waiter_;
  bool closed_ = false;
};

}  // namespace ostrel
