#pragma once
// Board switches and accent changes waiting for the one save that applies them together.
// Only the newest accent matters, so an accent asked right after another waiting one takes
// its place; a board switch keeps its place between them, so every accent still lands on the
// board that was active when it was asked, as it would one save at a time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/async_queue.hpp"
#include "core/expected.hpp"
#include "device/session_outbox.hpp"

namespace ostrel {

struct LayoutChange {
  enum class Kind { accent, board };
  Kind kind = Kind::accent;
  std::optional<std::string> value;  // accent: the colour, none to reset it; board: its id

  bool operator==(const LayoutChange&) const = default;
};

// Who hears how a change went: a device's request (its failures are toasts; `device`, when
// known, is where its refusals go), or a caller awaiting the outcome.
struct ChangeAsker {
  SessionOutbox device;
  bool from_device = false;
  std::shared_ptr<AsyncQueue<Status>> outcome;
};

struct PendingChange {
  AppRef app;
  LayoutChange change;
  bool from_device = false;            // some device asked for it
  std::vector<SessionOutbox> devices;  // each asking device once
  std::vector<std::shared_ptr<AsyncQueue<Status>>> callers;
};

// Not thread-safe: its owner holds the lock.
class LayoutChangeQueue {
 public:
  // Different changes that may wait at once; a flood of accents alone takes one.
  static constexpr std::size_t kMostPending = 64;

  // False when the change would need a place and none is free: the asker waits for the next
  // `take_batch` and asks again.
  bool add(AppRef app, LayoutChange change, ChangeAsker asker);
  // The waiting changes of the first one's application, in the order asked.
  std::vector<PendingChange> take_batch();
  bool empty() const { return pending_.empty(); }
  std::size_t size() const { return pending_.size(); }

 private:
  std::vector<PendingChange> pending_;
};

}  // namespace ostrel
