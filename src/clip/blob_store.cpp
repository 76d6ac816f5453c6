/*
 * Keeps clipboard sources under identifiers and forgets them again by age and by memory use.
 * Registering a source stores it, or renews the entry already there, and spawns a sweeping task if
 * none is running; that task sleeps until the earliest expiry and ends once the store is empty.
 * The map, the running byte count and the sweep flag are touched only under the store's lock,
 * which the private helpers expect their caller to hold.
 */
#include "clip/blob_store.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include "clip/blob_ids.hpp"
#include "core/process_wide.hpp"
#include "core/runtime.hpp"
#include "device/memory_return.hpp"

namespace ostrel {

namespace {

// File paths and null byte pointers count as 0, so neither weighs on the memory budget.
std::uint64_t memory_of(const BlobSource& source) {
  const auto* bytes = std::get_if<SharedBytes>(&source);
  return bytes != nullptr && *bytes ? (*bytes)->size() : 0;
}

// Files by their path; bytes by their object, never by comparing contents.
bool same_source(const BlobSource& a, const BlobSource& b) {
  if (a.index() != b.index())
    return false;
  if (const auto* path = std::get_if<std::filesystem::path>(&a))
    return *path == std::get<std::filesystem::path>(b);
  return std::get<SharedBytes>(a) == std::get<SharedBytes>(b);
}

// Until the store is empty: each time the earliest blob expires, the expired ones go, and the
// memory they held goes back to the system once the program is quiet.
Task<void> sweep_blobs() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto swept = blob_store().sweep(ClipClock::now());
    if (swept.freed_bytes > 0)
      return_memory_when_quiet();
    if (!swept.next)
      break;
    // A renewed blob makes this wake-up early, which is harmless: stored at second 0 and renewed
    // at 100, it is still there at 300, and the next wait runs to 400.
    timer.expires_at(*swept.next);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

BlobStore::Handed BlobStore::hand_out(BlobSource source, std::string mime,
                                      ClipClock::time_point now, std::string fresh_id) {
  std::lock_guard guard(lock_);
  // Purging comes before the search, so an expired blob is never renewed: its source gets the
  // fresh identifier instead.
  memory_ -= purge(now);
  Handed handed;
  // Reading and setting the flag in one step under the lock means that only one of several
  // simultaneous callers is told to start the sweep.
  handed.sweep_wanted = !std::exchange(sweeping_, true);
  const auto kept = std::find_if(entries_.begin(), entries_.end(), [&](const auto& item) {
    return item.second.mime == mime && same_source(item.second.source, source);
  });
  if (kept != entries_.end()) {
    kept->second.expiry = now + kClipEntryLifetime;
    handed.id = kept->first;
    return handed;
  }
  // Counted before `source` is moved into the entry below.
  memory_ += memory_of(source);
  auto [place, fresh] = entries_.insert_or_assign(
      std::move(fresh_id), BlobEntry{std::move(mime), std::move(source), now + kClipEntryLifetime});
  handed.id = place->first;
  keep_within_budget(handed.id);
  return handed;
}

std::optional<BlobEntry> BlobStore::find(const std::string& id, ClipClock::time_point now) {
  std::lock_guard guard(lock_);
  memory_ -= purge(now);
  const auto found = entries_.find(id);
  if (found == entries_.end())
    return std::nullopt;
  return found->second;
}

// Finding the store empty and clearing the flag happen under one lock, so a new blob is either
// seen here or asks for its own sweep.
BlobStore::Swept BlobStore::sweep(ClipClock::time_point now) {
  std::lock_guard guard(lock_);
  Swept swept;
  swept.freed_bytes = purge(now);
  memory_ -= swept.freed_bytes;
  for (const auto& [id, entry] : entries_)
    swept.next = std::min(swept.next.value_or(entry.expiry), entry.expiry);
  // A blob handed out after this starts the next sweep.
  if (!swept.next)
    sweeping_ = false;
  return swept;
}

std::size_t BlobStore::size() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

std::uint64_t BlobStore::memory_bytes() {
  std::lock_guard guard(lock_);
  return memory_;
}

// An entry expires at exactly its expiry time, so a timer firing then removes it. The byte count
// is left alone: callers subtract the returned total.
std::uint64_t BlobStore::purge(ClipClock::time_point now) {
  std::uint64_t freed = 0;
  std::erase_if(entries_, [&](const auto& item) {
    if (item.second.expiry > now)
      return false;
    freed += memory_of(item.second.source);
    return true;
  });
  return freed;
}

// With a budget of 128 MiB, blobs of 60 and 50 held and a new one of 40, the total is 150: the
// older blob expiring first, say the 60, goes and 90 remain. Entries holding no memory are skipped
// because removing them gains nothing.
void BlobStore::keep_within_budget(const std::string& kept_id) {
  while (memory_ > memory_budget_) {
    auto oldest = entries_.end();
    for (auto item = entries_.begin(); item != entries_.end(); ++item) {
      if (item->first == kept_id || memory_of(item->second.source) == 0)
        continue;
      if (oldest == entries_.end() || item->second.expiry < oldest->second.expiry)
        oldest = item;
    }
    if (oldest == entries_.end())
      return;
    memory_ -= memory_of(oldest->second.source);
    entries_.erase(oldest);
  }
}

BlobStore& blob_store() {
  static ProcessWide<BlobStore> store;
  return store.get();
}

std::string register_blob(BlobSource source, std::string mime) {
  auto handed =
      blob_store().hand_out(std::move(source), std::move(mime), ClipClock::now(), new_blob_id());
  // Outside the store's lock: a task spawned here may start at once.
  if (handed.sweep_wanted)
    spawn(sweep_blobs());
  return "/blob/" + handed.id;
}

}  // namespace ostrel
