#pragma once
// Replies queued for all devices together. Each session's outbox has a bound of its own; this
// one keeps a hundred sessions that each stay within theirs from adding up to gigabytes. Past
// the limit the outbox whose device has gone longest without taking a reply is ended first,
// so a device that reads its replies is still answered while those that never read are cut
// off.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ostrel {

class SessionOutboxQueue;

class OutboxBudget {
 public:
  explicit OutboxBudget(std::size_t limit) : limit_(limit) {}

  // An outbox that draws on this budget until it leaves (when it is destroyed).
  void enter(const std::shared_ptr<SessionOutboxQueue>& outbox);
  void leave(const SessionOutboxQueue* outbox);

  // Charges `bytes` to `outbox`. Past the limit, outboxes that have waited longer than
  // `outbox` for their device overflow, the longest first, until the bytes fit; false,
  // nothing charged, when no such outbox is left, when the bytes would not fit even so, or
  // when `outbox` was ended by the budget already.
  bool charge(const SessionOutboxQueue* outbox, std::size_t bytes);
  // Whether `bytes` more for `outbox` would fit, making room as charge() does.
  bool make_room(const SessionOutboxQueue* outbox, std::size_t bytes);
  // Written or dropped: its bytes no longer count.
  void release(const SessionOutboxQueue* outbox, std::size_t bytes);

  std::size_t limit() const { return limit_; }

 private:
  struct Entry {
    std::weak_ptr<SessionOutboxQueue> outbox;
    std::size_t bytes = 0;
    // When it last began to hold bytes or had some written, in steps of this budget: the
    // lower, the longer its device has taken nothing.
    std::uint64_t progressed = 0;
  };
  using Evicted = std::vector<std::shared_ptr<SessionOutboxQueue>>;

  // With the lock held: makes room for `bytes` more of `outbox`, taking the outboxes to end
  // out of the budget into `evicted`.
  bool room_locked(const SessionOutboxQueue* outbox, std::size_t bytes, Evicted& evicted);
  static void end_all(Evicted& evicted);

  const std::size_t limit_;
  std::mutex lock_;
  std::unordered_map<const SessionOutboxQueue*, Entry> entries_;
  std::size_t total_ = 0;
  std::uint64_t step_ = 0;
};

}  // namespace ostrel
