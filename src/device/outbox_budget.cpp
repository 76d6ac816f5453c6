#include "device/outbox_budget.hpp"

#include "device/session_outbox.hpp"

namespace ostrel {

void OutboxBudget::enter(const std::shared_ptr<SessionOutboxQueue>& outbox) {
  std::lock_guard guard(lock_);
  entries_.try_emplace(outbox.get(), Entry{outbox, 0});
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
  if (own == entries_.end())
    return false;
  const std::size_t would_hold = own->second.bytes + bytes;
  while (total_ + bytes > limit_) {
    auto largest = entries_.end();
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at != own && (largest == entries_.end() || at->second.bytes > largest->second.bytes))
        largest = at;
    }
    if (largest == entries_.end() || largest->second.bytes < would_hold)
      return false;
    // Its bytes stop counting now: its session ends at once and frees them.
    total_ -= largest->second.bytes;
    if (auto ended = largest->second.outbox.lock())
      evicted.push_back(std::move(ended));
    entries_.erase(largest);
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
      entries_[outbox].bytes += bytes;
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
}

}  // namespace ostrel
