#include "clip/clip_routes.hpp"

#include "clip/blob_endpoint.hpp"
#include "clip/clip_messages.hpp"
#include "clip/clipboard_reads.hpp"
#include "core/errors.hpp"
#include "device/blob_route.hpp"
#include "device/client_registry.hpp"
#include "device/message_routing.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

// A request's `reqId` comes back in its reply and stays with a request that waits: devices
// send numbers or short texts, and a longer one is refused rather than kept and echoed.
constexpr std::size_t kMaxRequestIdBytes = 1024;

const Json& payload_of(const DeviceEnvelope& message) {
  static const Json none;
  return message.payload ? *message.payload : none;
}

// True when the request's id is too long: the device is told so, with a null `reqId`.
bool refused_for_request_id(const DeviceEnvelope& message, SessionContext& session) {
  const Json& payload = payload_of(message);
  if (!payload.is_object())
    return false;
  const auto found = payload.find("reqId");
  if (found == payload.end())
    return false;
  const std::size_t size = found->is_string() ? found->get_ref<const std::string&>().size()
                                              : to_compact_json(*found).size();
  if (size <= kMaxRequestIdBytes)
    return false;
  const char* reply_type = message.type == "clip_get"   ? "clip_data"
                           : message.type == "clip_set" ? "clip_ack"
                                                        : "clip_ready";
  Json reply = Json::object();
  reply["error"] =
      format_keyed_error("native.clipRequestIdTooLong", std::to_string(kMaxRequestIdBytes));
  reply["reqId"] = nullptr;
  if (session.outbox)
    (void)session.outbox->push(ws_message_text(reply_type, reply));
  return true;
}

Task<void> handle_clip(DeviceEnvelope& message, SessionContext& session) {
  if (refused_for_request_id(message, session))
    co_return;
  spawn(handle_clip_message(message.type, message.payload.value_or(Json()), session.app,
                            client_registry().client_name(session.conn), session.outbox));
  co_return;
}

// A device's `clip_get` that comes while its previous one waits or is answered is folded into
// that one: no task of its own.
Task<void> handle_clip_get(DeviceEnvelope& message, SessionContext& session) {
  if (refused_for_request_id(message, session))
    co_return;
  auto turn =
      host_clipboard_reads().request(session.outbox.get(), clip_request_id(payload_of(message)));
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
