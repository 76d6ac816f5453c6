#include "device/network_changes.hpp"

namespace ostrel {

// No routing socket here yet: the watcher looks on its period.
std::unique_ptr<NetworkChanges> open_network_changes(const asio::any_io_executor&) {
  return nullptr;
}

}  // namespace ostrel
