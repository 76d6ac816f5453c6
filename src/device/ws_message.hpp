#pragma once
// The envelope of every WebSocket text frame, both ways: {"type":…,"payload":…}, compact,
// `type` first; an absent payload is written as null.

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace ostrel {

struct WSMessage {
  std::string type;
  Json payload;  // null when absent

  std::string to_text() const;
};

std::string ws_message_text(std::string_view type, const Json& payload);

// A notice for devices; written like any generic object (keys sorted).
struct ToastPayload {
  std::string kind;  // "info" or "error"
  std::string error;
  std::optional<std::string> buttonId;

  Json to_json() const;
};

}  // namespace ostrel
