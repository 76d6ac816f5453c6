#include "device/outbox_budget.hpp"

#include <limits>

#include "device/session_outbox.hpp"

namespace ostrel {

void OutboxBudget::enter(const std::shared_ptr<SessionOutboxQueue>& outbox) {
  std::lock_guard guard(lock_);
  entries_.try_emplace(outbox.get(), Entry{outbox, 0, 0});
}

void OutboxBudget::leave(const SessionOutboxQueue* outbox) {
  std::lock_guard guard(lock_);
  auto found = entries_.find(outbox);
  if (found == entries_.end())
    return;
  total_ -= found->second.bytes;
  entries_.erase(found);
}

bool OutboxBudget::room_locked(const SessionOutboxQueue* outbox, std::size_t bytes,
                               Evicted& evicted) {
  auto own = entries_.find(outbox);
  if (own == entries_.end() || own->second.bytes + bytes > limit_)
    return false;
  // An outbox about to begin holding bytes has waited for nothing yet.
  const std::uint64_t own_progress =
      own->second.bytes > 0 ? own->second.progressed : std::numeric_limits<std::uint64_t>::max();
  while (total_ + bytes > limit_) {
    auto stalest = entries_.end();
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at != own && at->second.bytes > 0 &&
          (stalest == entries_.end() || at->second.progressed < stalest->second.progressed))
        stalest = at;
    }
    if (stalest == entries_.end() || stalest->second.progressed > own_progress)
      return false;
    // Its bytes stop counting now: its session ends at once and frees them.
    total_ -= stalest->second.bytes;
    if (auto ended = stalest->second.outbox.lock())
      evicted.push_back(std::move(ended));
    entries_.erase(stalest);
  }
  return true;
}

void OutboxBudget::end_all(Evicted& evicted) {
  for (const auto& outbox : evicted)
    outbox->overflow();
}

bool OutboxBudget::charge(const SessionOutboxQueue* outbox, std::size_t bytes) {
  Evicted evicted;
  bool charged = false;
  {
    std::lock_guard guard(lock_);
    if (room_locked(outbox, bytes, evicted)) {
      Entry& entry = entries_[outbox];
      if (entry.bytes == 0)
        entry.progressed = ++step_;
      entry.bytes += bytes;
      total_ += bytes;
      charged = true;
    }
  }
  end_all(evicted);
  return charged;
}

bool OutboxBudget::make_room(const SessionOutboxQueue* outbox, std::size_t bytes) {
  Evicted evicted;
  bool room = false;
  {
    std::lock_guard guard(lock_);
    room = room_locked(outbox, bytes, evicted);
  }
  end_all(evicted);
  return room;
}

void OutboxBudget::release(const SessionOutboxQueue* outbox, std::size_t bytes) {
  std::lock_guard guard(lock_);
  auto found = entries_.find(outbox);
  if (found == entries_.end())
    return;
  const std::size_t released = std::min(bytes, found->second.bytes);
  found->second.bytes -= released;
  total_ -= released;
  if (released > 0)
    found->second.progressed = ++step_;
}

}  // namespace ostrel
