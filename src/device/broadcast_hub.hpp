#pragma once
// The one road by which every subsystem reaches all connected devices. Until the WebSocket
// server is listening there is no sender, and broadcasts are dropped.

#include <memory>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "device/broadcast_channel.hpp"

namespace ostrel {

inline constexpr std::size_t kBroadcastCapacity = 256;

struct BroadcastSlot {
  AsyncMutex lock;
  std::optional<BroadcastSender> sender;
};

// Process-wide, created on first use.
BroadcastSlot& broadcast_sender();

// Replaces (and drops) any sender installed before.
Task<void> install_broadcast_sender(BroadcastSender sender);

// Wraps the payload in the envelope once and hands the one text to every subscriber.
// Never fails and never waits for devices.
Task<void> broadcast_message(std::string type, Json payload);
// The same for a message already wrapped by `ws_message_text`, prepared ahead of time.
Task<void> broadcast_text(std::shared_ptr<const std::string> text);
Task<void> broadcast_toast(Json payload);
Task<void> broadcast_sync_layout(Json layout);
Task<void> broadcast_audio_target(std::string client_id);

}  // namespace ostrel
