#pragma once
// The offers waiting for their upload (and the blobs waiting to be downloaded, blob_store.hpp).
// Offers live 300 seconds; expired ones are purged whenever the store is locked for an
// insertion or a lookup.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "clip/blob_store.hpp"
#include "clip/clip_clock.hpp"

namespace ostrel {

struct ClipOffer {
  std::string name;  // already cleaned, never empty
  std::string from;  // the offering device's registered name, or empty
  ClipClock::time_point expiry;
  std::uint64_t size = 0;  // announced, 1 or more
  bool is_file = true;
  bool paste = false;
};

// An identifier-keyed map whose lock is held only for the purge and one operation.
template <class Entry>
class ExpiringStore {
 public:
  void insert(const std::string& id, Entry entry, ClipClock::time_point now) {
    std::lock_guard guard(lock_);
    purge(now);
    entries_.insert_or_assign(id, std::move(entry));
  }
  std::optional<Entry> find(const std::string& id, ClipClock::time_point now) {
    std::lock_guard guard(lock_);
    purge(now);
    const auto found = entries_.find(id);
    if (found == entries_.end())
      return std::nullopt;
    return found->second;
  }
  std::optional<Entry> take(const std::string& id, ClipClock::time_point now) {
    std::lock_guard guard(lock_);
    purge(now);
    auto node = entries_.extract(id);
    if (node.empty())
      return std::nullopt;
    return std::move(node.mapped());
  }
  std::size_t size() {
    std::lock_guard guard(lock_);
    return entries_.size();
  }

 private:
  void purge(ClipClock::time_point now) {
    std::erase_if(entries_, [now](const auto& item) { return item.second.expiry <= now; });
  }

  std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

// The process-wide store of offers.
ExpiringStore<ClipOffer>& clip_offer_store();

}  // namespace ostrel
