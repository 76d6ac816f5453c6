#pragma once
// The envelope of every WebSocket text frame, both ways: {"type":…,"payload":…}, compact,
// `type` first; an absent payload is written as null.

#include <array>
#include <cstddef>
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

// The head of one whole frame as the server sends it (final, unmasked): the opcode and the
// payload length in its shortest form. Written before the payload in one gathered write.
struct WsFrameHead {
  static constexpr unsigned char kText = 0x1;
  static constexpr unsigned char kClose = 0x8;
  static constexpr unsigned char kPong = 0xA;

  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;
};

WsFrameHead ws_frame_head(unsigned char opcode, std::size_t payload_size);

// A notice for devices; written like any generic object (keys sorted).
struct ToastPayload {
  std::string kind;  // "info" or "error"
  std::string error;
  std::optional<std::string> buttonId;

  Json to_json() const;
};

}  // namespace ostrel
