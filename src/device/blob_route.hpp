#pragma once
// Who answers "GET /blob/…" and "PUT /blob/…" on the device port: the clipboard layer
// installs its handler at start; until then such a connection is closed unanswered.

#include <boost/asio/ip/tcp.hpp>
#include <functional>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"

namespace ostrel {

using BlobConnectionHandler =
    std::function<Task<void>(asio::ip::tcp::socket, asio::ip::tcp::endpoint, AppRef)>;

// Replaces any handler installed before.
void install_blob_handler(BlobConnectionHandler handler);
// Hands the connection to the installed handler, or closes it.
Task<void> route_blob_connection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                 AppRef app);

}  // namespace ostrel
