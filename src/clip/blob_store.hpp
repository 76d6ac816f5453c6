#pragma once
// The blobs waiting to be downloaded: what the clipboard held when a device asked, kept 300
// seconds from the last time it was handed out. A source handed out again keeps its
// identifier, so a clipboard read any number of times holds one blob, not one per read. The
// bytes kept in memory are bounded together, and a timer removes blobs once they expire.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clip/clip_clock.hpp"

namespace ostrel {

// Shared, immutable bytes: a download in progress keeps them alive without a copy.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// A file is recorded by its path only; it is read when the blob is downloaded.
using BlobSource = std::variant<std::filesystem::path, SharedBytes>;

struct BlobEntry {
  std::string mime;
  BlobSource source;
  ClipClock::time_point expiry;
};

// What the blobs kept in memory may hold together. Past it the ones closest to expiry go
// first (a device that asks for them afterwards is told they expired); the blob just handed
// out always stays, whatever its size.
inline constexpr std::uint64_t kBlobMemoryBudget = 128ull * 1024 * 1024;

class BlobStore {
 public:
  explicit BlobStore(std::uint64_t memory_budget = kBlobMemoryBudget)
      : memory_budget_(memory_budget) {}

  struct Handed {
    std::string id;
    // The store had no sweep under way: the caller starts one (see `sweep`).
    bool sweep_wanted = false;
  };
  // The identifier of the blob of this source and media type, its expiry renewed to now plus
  // 300 seconds; `fresh_id` names it when the store does not hold it yet. In-memory sources
  // are the same when they are the same bytes object.
  Handed hand_out(BlobSource source, std::string mime, ClipClock::time_point now,
                  std::string fresh_id);

  // The blob of `id`, expired ones purged first; a lookup does not renew it.
  std::optional<BlobEntry> find(const std::string& id, ClipClock::time_point now);

  struct Swept {
    // The earliest expiry of the blobs left; none when none is left, and the sweep ends.
    std::optional<ClipClock::time_point> next;
    std::uint64_t freed_bytes = 0;  // of in-memory blobs removed
  };
  Swept sweep(ClipClock::time_point now);

  std::size_t size();
  std::uint64_t memory_bytes();

 private:
  std::uint64_t purge(ClipClock::time_point now);
  void keep_within_budget(const std::string& kept_id);

  std::mutex lock_;
  std::map<std::string, BlobEntry> entries_;
  std::uint64_t memory_ = 0;
  const std::uint64_t memory_budget_;
  bool sweeping_ = false;
};

// The process-wide store.
BlobStore& blob_store();

// Hands out the blob of this source (stored now, or the one already kept with its expiry
// renewed) and returns its address, "/blob/" and the identifier. Expired blobs are removed by
// a timer as well as by lookups.
std::string register_blob(BlobSource source, std::string mime);

}  // namespace ostrel
