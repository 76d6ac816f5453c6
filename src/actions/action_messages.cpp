#include "actions/action_messages.hpp"

#include "actions/button_sounds.hpp"
#include "actions/system_volume.hpp"
#include "device/message_routing.hpp"

namespace ostrel {

void register_action_messages() {
  // One entry per message type: `table.add("type", handler)`.
  DeviceMessageTable& table = device_messages();
  table.add("get_master_volume", [](DeviceEnvelope&, SessionContext&) -> Task<void> {
    spawn(report_master_volume());
    co_return;
  });
  table.add("sound_upload", [](DeviceEnvelope& message, SessionContext& session) -> Task<void> {
    if (message.payload)
      spawn(handle_sound_upload(session.app, std::move(*message.payload)));
    co_return;
  });
}

}  // namespace ostrel
