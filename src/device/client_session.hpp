#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "device/broadcast_channel.hpp"

namespace ostrel {

// Serves one accepted connection on the device port: a blob request is handed to the blob
// endpoint; anything else becomes a registered WebSocket device.
Task<void> run_client_session(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                              AppRef app, BroadcastSender hub);

}  // namespace ostrel
