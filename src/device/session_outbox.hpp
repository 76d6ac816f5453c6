#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async_queue.hpp"
#include "device/outbox_budget.hpp"

namespace ostrel {

// Replies for one device only (clipboard answers): JSON texts that its session writes out.
// Texts pushed after the session ended are dropped. Bounded by the bytes queued and not yet
// written, its own and, when it shares one, those of all sessions together: a device that
// keeps asking and never reads ends its session instead of growing memory without limit.
class SessionOutboxQueue {
 public:
  static constexpr std::size_t kDefaultByteLimit = 16 * 1024 * 1024;

  static std::shared_ptr<SessionOutboxQueue> create(
      std::size_t byte_limit = kDefaultByteLimit, std::shared_ptr<OutboxBudget> shared = nullptr) {
    std::shared_ptr<SessionOutboxQueue> outbox(new SessionOutboxQueue(byte_limit, shared));
    if (shared)
      shared->enter(outbox);
    return outbox;
  }

  ~SessionOutboxQueue() {
    if (shared_)
      shared_->leave(this);
  }
  SessionOutboxQueue(const SessionOutboxQueue&) = delete;
  SessionOutboxQueue& operator=(const SessionOutboxQueue&) = delete;

  // False when the text is dropped: the session ended, or this text went over a bound,
  // which closes the queue and calls the overflow handler once.
  bool push(std::string text) {
    if (closed())
      return false;
    const std::size_t size = text.size();
    if (queued_bytes_.fetch_add(size) + size > byte_limit_ ||
        (shared_ && !shared_->charge(this, size))) {
      queued_bytes_.fetch_sub(size);
      overflow();
      return false;
    }
    if (!queue_->push(std::move(text))) {
      written(size);
      return false;
    }
    return true;
  }

  // Whether a text of `bytes` would be taken now, asked before a large text is built: false
  // once the session ended, and false past a bound, which overflows the queue just as a
  // push of that text would.
  bool admit(std::size_t bytes) {
    if (closed())
      return false;
    if (queued_bytes_.load() + bytes > byte_limit_ ||
        (shared_ && !shared_->make_room(this, bytes))) {
      overflow();
      return false;
    }
    return true;
  }

  // The next text, or nothing once closed and drained.
  Task<std::optional<std::string>> pop() { return queue_->pop(); }

  // The session wrote a popped text out: its bytes no longer count.
  void written(std::size_t bytes) {
    queued_bytes_.fetch_sub(bytes);
    if (shared_)
      shared_->release(this, bytes);
  }

  // Called once, from whichever thread pushed over the bound; not after close().
  void on_overflow(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    overflow_handler_ = std::move(handler);
  }

  // True once the session ended or went over the bound: work for it can be skipped.
  bool closed() const { return queue_->closed(); }

  void close() {
    {
      std::lock_guard guard(lock_);
      overflow_handler_ = nullptr;
    }
    queue_->close();
  }

  // Closes the queue and calls the overflow handler once: past its own bound, or ended by the
  // shared budget to make room for others.
  void overflow() {
    std::function<void()> handler;
    {
      std::lock_guard guard(lock_);
      handler = std::exchange(overflow_handler_, nullptr);
    }
    queue_->close();
    if (handler)
      handler();
  }

 private:
  SessionOutboxQueue(std::size_t byte_limit, std::shared_ptr<OutboxBudget> shared)
      : byte_limit_(byte_limit), shared_(std::move(shared)) {}

  const std::size_t byte_limit_;
  const std::shared_ptr<OutboxBudget> shared_;
  std::atomic<std::size_t> queued_bytes_{0};
  std::shared_ptr<AsyncQueue<std::string>> queue_ = AsyncQueue<std::string>::create();
  std::mutex lock_;
  std::function<void()> overflow_handler_;
};

using SessionOutbox = std::shared_ptr<SessionOutboxQueue>;

}  // namespace ostrel
