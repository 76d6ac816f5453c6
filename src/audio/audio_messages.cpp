#include "audio/audio_messages.hpp"

#include <mutex>
#include <optional>

#include "audio/now_playing.hpp"
#include "audio/output_claims.hpp"
#include "core/device_link.hpp"
#include "device/client_registry.hpp"
#include "device/message_routing.hpp"

namespace ostrel {

namespace {

Task<void> handle_audio_outputs(DeviceEnvelope& message, SessionContext& session) {
  if (!message.payload)
    co_return;
  const auto& report = message.payload;
  client_registry().update_client(*session.app, session.conn, payload_text(report, "deviceName"),
                                  payload_text(report, "platform"), session.standby);
  if (payload_text(report, "clientId"))
    set_client_audio_output(*session.app, session.conn, *report);
}

}  // namespace

void register_audio_messages(MediaKeyPress press) {
  // One entry per message type: `table.add("type", handler)`.
  DeviceMessageTable& table = device_messages();
  table.add(
      "media_control",
      [press = std::move(press)](DeviceEnvelope& message, SessionContext& session) -> Task<void> {
        if (auto action = payload_text(message.payload, "action"))
          spawn(handle_media_control(session.app, press, *action));
        co_return;
      });
  table.add("get_now_playing", [](DeviceEnvelope&, SessionContext&) -> Task<void> {
    request_now_playing_refresh();
    co_return;
  });
  table.add("audio_outputs", handle_audio_outputs);
  // A device's report goes with its connection.
  static std::once_flag listening;
  std::call_once(listening, [] {
    client_registry().add_end_listener([](AppHandle& app, std::string_view conn) {
      set_client_audio_output(app, conn, std::nullopt);
    });
  });
  table.add("audio_claim", [](DeviceEnvelope& message, SessionContext&) -> Task<void> {
    std::string client = payload_text(message.payload, "clientId").value_or("");
    if (client.empty())
      co_return;
    Json payload = Json::object();
    payload["clientId"] = std::move(client);
    co_await device_link().broadcast("audio_target", std::move(payload));
  });
}

}  // namespace ostrel
