#pragma once
// The two short-lived stores of clipboard sharing: offers waiting for their upload and blobs
// waiting to be downloaded. Entries live 300 seconds; expired ones are purged whenever a
// store is locked for an insertion or a lookup (there is no timer).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

using ClipClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kClipEntryLifetime{300};

struct ClipOffer {
  std::string name;  // already cleaned, never empty
  std::string from;  // the offering device's registered name, or empty
  ClipClock::time_point expiry;
  std::uint64_t size = 0;  // announced, 1 or more
  bool is_file = true;
  bool paste = false;
};

// Shared, immutable bytes: a download in progress keeps them alive without a copy.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// A file is recorded by its path only; it is read when the blob is downloaded.
using BlobSource = std::variant<std::filesystem::path, SharedBytes>;

struct BlobEntry {
  std::string mime;
  BlobSource source;
  ClipClock::time_point expiry;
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

// The process-wide stores.
ExpiringStore<ClipOffer>& clip_offer_store();
ExpiringStore<BlobEntry>& blob_store();

// Stores the blob for 300 seconds and returns its address, "/blob/" and the identifier.
std::string register_blob(BlobSource source, std::string mime);

}  // namespace ostrel
