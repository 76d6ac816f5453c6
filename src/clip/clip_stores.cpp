#include "clip/clip_stores.hpp"

#include "clip/blob_ids.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

ExpiringStore<ClipOffer>& clip_offer_store() {
  static ProcessWide<ExpiringStore<ClipOffer>> store;
  return store.get();
}

ExpiringStore<BlobEntry>& blob_store() {
  static ProcessWide<ExpiringStore<BlobEntry>> store;
  return store.get();
}

std::string register_blob(BlobSource source, std::string mime) {
  std::string id = new_blob_id();
  const auto now = ClipClock::now();
  blob_store().insert(id, BlobEntry{std::move(mime), std::move(source), now + kClipEntryLifetime},
                      now);
  return "/blob/" + id;
}

}  // namespace ostrel
