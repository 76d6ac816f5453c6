#include "device/layout_change_queue.hpp"

#include <algorithm>
#include <utility>

namespace ostrel {

namespace {

// Whether a change asked now can take the place of the last one waiting: a newer accent
// replaces an accent, and a switch to the same board is the same switch.
bool merges_into(const PendingChange& last, const AppRef& app, const LayoutChange& change) {
  if (last.app != app || last.change.kind != change.kind)
    return false;
  return change.kind == LayoutChange::Kind::accent || last.change.value == change.value;
}

void add_asker(PendingChange& pending, ChangeAsker asker) {
  pending.from_device = pending.from_device || asker.from_device;
  if (asker.device && std::find(pending.devices.begin(), pending.devices.end(), asker.device) ==
                          pending.devices.end()) {
    pending.devices.push_back(std::move(asker.device));
  }
  if (asker.outcome)
    pending.callers.push_back(std::move(asker.outcome));
}

}  // namespace

bool LayoutChangeQueue::add(AppRef app, LayoutChange change, ChangeAsker asker) {
  if (!pending_.empty() && merges_into(pending_.back(), app, change)) {
    pending_.back().change = std::move(change);
    add_asker(pending_.back(), std::move(asker));
    return true;
  }
  if (pending_.size() >= kMostPending)
    return false;
  PendingChange pending{std::move(app), std::move(change), false, {}, {}};
  add_asker(pending, std::move(asker));
  pending_.push_back(std::move(pending));
  return true;
}

std::vector<PendingChange> LayoutChangeQueue::take_batch() {
  if (pending_.empty())
    return {};
  const auto first_other =
      std::find_if(pending_.begin(), pending_.end(),
                   [&app = pending_.front().app](const PendingChange& p) { return p.app != app; });
  std::vector<PendingChange> batch(std::make_move_iterator(pending_.begin()),
                                   std::make_move_iterator(first_other));
  pending_.erase(pending_.begin(), first_other);
  return batch;
}

}  // namespace ostrel
