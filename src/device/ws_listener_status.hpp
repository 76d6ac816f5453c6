#pragma once
// What the page and the tray are told about the device port: bound or not, and why not.

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct ListenerBindError {
  std::uint16_t port = 0;
  std::string error;
};

struct WsListenerStatus {
  std::optional<ListenerBindError> bind_error;
  std::optional<std::uint16_t> running_port;
  bool ready = false;
};

WsListenerStatus read_ws_listener_status();
void replace_ws_listener_status(WsListenerStatus status);

}  // namespace ostrel
