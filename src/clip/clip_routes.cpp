#include "clip/clip_routes.hpp"

#include "clip/blob_endpoint.hpp"
#include "clip/clip_messages.hpp"
#include "device/blob_route.hpp"
#include "device/client_registry.hpp"
#include "device/message_routing.hpp"

namespace ostrel {

namespace {

Task<void> handle_clip(DeviceEnvelope& message, SessionContext& session) {
  spawn(handle_clip_message(message.type, message.payload.value_or(Json()), session.app,
                            client_registry().client_name(session.conn), session.outbox));
  co_return;
}

}  // namespace

void register_clip_messages() {
  // One entry per message type: `table.add("type", handler)`.
  DeviceMessageTable& table = device_messages();
  for (const char* type : {"clip_get", "clip_set", "clip_offer"})
    table.add(type, handle_clip);
  install_blob_handler(handle_blob_connection);
}

}  // namespace ostrel
