#pragma once
// Notices that the computer's network may have changed (an interface, address or route came,
// went or changed), so the LAN address is looked at again only then.

#include <memory>

#include "core/runtime.hpp"

namespace ostrel {

class NetworkChanges {
 public:
  virtual ~NetworkChanges() = default;
  // Completes at the next notice; every notice that arrived meanwhile counts as this one.
  virtual Task<void> next() = 0;
};

// The system's notices, delivered on `executor`; none where the system gives none (the
// watcher then looks at the address on a period instead).
std::unique_ptr<NetworkChanges> open_network_changes(const asio::any_io_executor& executor);

}  // namespace ostrel
