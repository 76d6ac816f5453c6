#pragma once
// Bytes that many sessions draw on together, up to a limit, and one holder's share of them.

#include <atomic>
#include <cstddef>
#include <memory>

namespace ostrel {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  // False, taking nothing, when `bytes` more would pass the limit.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes) { taken_.fetch_sub(bytes); }

  std::size_t limit() const { return limit_; }
  std::size_t taken() const { return taken_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> taken_{0};
};

// What one holder has taken from a budget; given back when the holder ends.
class ByteCharge {
 public:
  explicit ByteCharge(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
  ~ByteCharge() { (void)set_to(0); }
  ByteCharge(const ByteCharge&) = delete;
  ByteCharge& operator=(const ByteCharge&) = delete;

  // Makes the charge `bytes`. Lowering it always succeeds; raising it fails, leaving the
  // charge as it was, when the budget has no room for the difference.
  bool set_to(std::size_t bytes);

 private:
  std::shared_ptr<ByteBudget> budget_;
  std::size_t charged_ = 0;
};

}  // namespace ostrel
