#include "device/broadcast_hub.hpp"

#include "core/process_wide.hpp"
#include "device/device_protocol.hpp"
#include "device/memory_return.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {
constexpr std::size_t kLargeBroadcastBytes = 64 * 1024;
}  // namespace

BroadcastSlot& broadcast_sender() {
  static ProcessWide<BroadcastSlot> slot;
  return slot.get();
}

Task<void> install_broadcast_sender(BroadcastSender sender) {
  auto& slot = broadcast_sender();
  auto held = co_await slot.lock.lock();
  slot.sender = std::move(sender);
}

Task<void> broadcast_message(std::string type, Json payload) {
  co_await broadcast_text(std::make_shared<const std::string>(ws_message_text(type, payload)));
}

Task<void> broadcast_text(std::shared_ptr<const std::string> text) {
  auto& slot = broadcast_sender();
  // Held only to reach the sender, which changes once per listener start: a free lock is
  // taken at once, without a trip through the executor.
  auto held = slot.lock.try_lock();
  if (!held.owns_lock())
    held = co_await slot.lock.lock();
  if (!slot.sender)
    co_return;
  // A large text (a layout) is copied into many sessions' writes and parsed and printed
  // around it: that memory goes back to the system once such broadcasts stop.
  if (text->size() >= kLargeBroadcastBytes)
    return_memory_when_quiet();
  // A device needs only the newest layout: one it has not read yet is replaced, not queued
  // behind, so slow readers hold one layout each however often it changes.
  const std::string_view sent(*text);
  const bool layout = !sent.empty() && sent.substr(1).starts_with(kSyncLayoutMarker);
  slot.sender->send(std::move(text), layout);
}

Task<void> broadcast_toast(Json payload) {
  co_await broadcast_message("toast", std::move(payload));
}

Task<void> broadcast_sync_layout(Json layout) {
  co_await broadcast_message("sync_layout", std::move(layout));
}

Task<void> broadcast_audio_target(std::string client_id) {
  Json payload = Json::object();
  payload["clientId"] = std::move(client_id);
  co_await broadcast_message("audio_target", std::move(payload));
}

}  // namespace ostrel
