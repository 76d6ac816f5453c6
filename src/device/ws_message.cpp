#include "device/ws_message.hpp"

#include <cstdint>

namespace ostrel {

std::string ws_message_text(std::string_view type, const Json& payload) {
  const std::string type_text = to_compact_json(Json(std::string(type)));
  const std::string payload_text = to_compact_json(payload);
  std::string text;
  // One allocation of the final size: a layout's text is large.
  text.reserve(type_text.size() + payload_text.size() + 22);
  text += "{\"type\":";
  text += type_text;
  text += ",\"payload\":";
  text += payload_text;
  text += "}";
  return text;
}

WsFrameHead ws_frame_head(unsigned char opcode, std::size_t payload_size) {
  WsFrameHead head;
  head.bytes[0] = static_cast<unsigned char>(0x80 | opcode);
  if (payload_size < 126) {
    head.bytes[1] = static_cast<unsigned char>(payload_size);
    head.size = 2;
  } else if (payload_size <= 0xFFFF) {
    head.bytes[1] = 126;
    head.bytes[2] = static_cast<unsigned char>(payload_size >> 8);
    head.bytes[3] = static_cast<unsigned char>(payload_size);
    head.size = 4;
  } else {
    head.bytes[1] = 127;
    for (std::size_t i = 0; i < 8; ++i)
      head.bytes[2 + i] =
          static_cast<unsigned char>(static_cast<std::uint64_t>(payload_size) >> (8 * (7 - i)));
    head.size = 10;
  }
  return head;
}

std::string WSMessage::to_text() const {
  return ws_message_text(type, payload);
}

Json ToastPayload::to_json() const {
  Json json = Json::object();
  if (buttonId)
    json["buttonId"] = *buttonId;
  json["error"] = error;
  json["kind"] = kind;
  return json;
}

}  // namespace ostrel
