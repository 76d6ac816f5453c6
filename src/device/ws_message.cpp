#include "device/ws_message.hpp"

namespace ostrel {

std::string ws_message_text(std::string_view type, const Json& payload) {
  std::string text = "{\"type\":";
  text += to_compact_json(Json(std::string(type)));
  text += ",\"payload\":";
  text += to_compact_json(payload);
  text += "}";
  return text;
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
