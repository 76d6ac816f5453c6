#include "clip/clip_routes.hpp"

#include "clip/blob_endpoint.hpp"
#include "clip/clip_messages.hpp"
#include "clip/clipboard_reads.hpp"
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

// A device's `clip_get` that comes while its previous one waits or is answered is folded into
// that one: no task of its own.
Task<void> handle_clip_get(DeviceEnvelope& message, SessionContext& session) {
  auto turn = host_clipboard_reads().request(session.outbox.get(),
                                             clip_request_id(message.payload.value_or(Json())));
  if (turn)
    spawn(answer_clip_get(std::move(*turn), session.outbox));
  co_return;
}

}  // namespace

void register_clip_messages() {
  // One entry per message type: `table.add("type", handler)`.
  DeviceMessageTable& table = device_messages();
  table.add("clip_get", handle_clip_get);
  for (const char* type : {"clip_set", "clip_offer"})
    table.add(type, handle_clip);
  install_blob_handler(handle_blob_connection);
}

}  // namespace ostrel
