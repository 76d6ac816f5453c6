#include "device/ws_listener_status.hpp"

#include <mutex>

#include "core/process_wide.hpp"

namespace ostrel {

namespace {
struct StatusSlot {
  std::mutex lock;
  WsListenerStatus status;
};

StatusSlot& status_slot() {
  static ProcessWide<StatusSlot> slot;
  return slot.get();
}
}  // namespace

WsListenerStatus read_ws_listener_status() {
  auto& slot = status_slot();
  std::lock_guard guard(slot.lock);
  return slot.status;
}

void replace_ws_listener_status(WsListenerStatus status) {
  auto& slot = status_slot();
  std::lock_guard guard(slot.lock);
  slot.status = std::move(status);
}

}  // namespace ostrel
