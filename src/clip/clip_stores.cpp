/*
 * Hands every caller the same offer store through a function-local static.
 */
#include "clip/clip_stores.hpp"

#include "core/process_wide.hpp"

namespace ostrel {

ExpiringStore<ClipOffer>& clip_offer_store() {
  static ProcessWide<ExpiringStore<ClipOffer>> store;
  return store.get();
}

}  // namespace ostrel
