#pragma once
// Reads each text a device sends and hands it to its handler, inline or as a task of its own.

#include <functional>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "device/session_outbox.hpp"

namespace ostrel {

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

// {"type":…, "payload":…} or [type, payload]; a repeated key or a non-text type is unreadable.
std::optional<DeviceEnvelope> read_device_envelope(std::string_view text);

Task<void> route_device_message(std::string text, SessionContext& session);

// The protocol notices, in the tray's language.
std::string too_old_notice_text(bool english);
std::string older_app_notice_text(bool english);

}  // namespace ostrel
