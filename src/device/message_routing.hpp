#pragma once
// Reads each text a device sends and hands it to the handler of its type, from one table that
// the device layer and the features above it fill.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/runtime.hpp"
#include "device/session_outbox.hpp"

namespace ostrel {

// The application event a device's press becomes; the core's own listener runs it.
inline constexpr std::string_view kPressEvent = "trigger-macro";

// What a session lends the routing of one text.
struct SessionContext {
  std::string peer;  // "ip:port"
  std::string conn;  // the registry key (the same text)
  bool standby = false;
  SessionOutbox outbox;
  AppRef app;
  // Writes one text frame to this device.
  std::function<Task<Status>(std::string)> send;
};

struct DeviceEnvelope {
  std::string type;
  std::optional<Json> payload;  // null counts as absent
};

// {"type":…, "payload":…} or [type, payload]; a repeated key or a non-text type is unreadable,
// and a text of more than kMaxDeviceMessageValues values is refused before it is built.
Expected<DeviceEnvelope, JsonRefusal> read_device_envelope(std::string_view text);

// Handles one message on its session's strand: the session reads its next text only after the
// handler returns, so a handler that may take long spawns a task of its own.
using DeviceMessageHandler = std::function<Task<void>(DeviceEnvelope& message, SessionContext&)>;

// Every message type a device may send, by name. The device layer's own types are in
// message_routing.cpp; a feature adds its types in its register_*_messages() function, which
// the program (and the test server fixture) calls at start. To add a message type: one
// `add("type", handler)` line there. Unknown types are ignored.
class DeviceMessageTable {
 public:
  DeviceMessageTable();
  DeviceMessageTable(const DeviceMessageTable&) = delete;
  DeviceMessageTable& operator=(const DeviceMessageTable&) = delete;

  // Replaces a handler already added under the same type.
  void add(std::string type, DeviceMessageHandler handler);
  std::optional<DeviceMessageHandler> find(std::string_view type) const;
  std::vector<std::string> types() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, DeviceMessageHandler, std::less<>> handlers_;
};

// The process-wide table, holding the device layer's own types from the start.
DeviceMessageTable& device_messages();

// An unreadable text or an unknown type is ignored; the error is a text refused for holding
// too many values, for which the session ends.
Task<Status> route_device_message(std::string text, SessionContext& session);

// While the "trigger-macro" listeners are called for a device's press (synchronously, on the
// emitting thread): that device's "ip:port". None anywhere else.
std::optional<std::string> device_of_current_press();

// The payload's text member `key`; none when the payload is not an object or the member is
// absent or not text.
std::optional<std::string> payload_text(const std::optional<Json>& payload, const char* key);

// The protocol notices, in the tray's language.
std::string too_old_notice_text(bool english);
std::string older_app_notice_text(bool english);

}  // namespace ostrel
