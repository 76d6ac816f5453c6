#pragma once
// A mutual-exclusion lock that becomes unusable once a holder left by an exception: what it
// serialised may have been left half-done (keys held down), so later users are told instead
// of carrying on as if nothing happened.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "core/expected.hpp"

namespace ostrel {

class PoisonableMutex {
 public:
  static constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr)
        return;
      // Unwinding past the guard means the holder failed abnormally.
      if (std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    int exceptions_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock; fails with kPoisonedText when an earlier holder failed abnormally.
  Expected<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return fail(kPoisonedText);
    }
    return Guard(*this);
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace ostrel
