#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// "GET /blob/<id>" (a download of a shared clipboard item) or "PUT /blob/<id>" (an upload
// against an offer) on the device port: one request, answered, then the connection closes.
Task<void> handle_blob_connection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                  AppRef app);

// One complete JSON answer, then the sending side is shut down.
Task<void> send_json_response(asio::ip::tcp::socket& socket, std::uint16_t status,
                              const Json& body);

// Removes the staging files of uploads that a killed program left in the uploads folder, so
// their names are free again. Called once at start, before the device port opens. Blocking.
void remove_stale_uploads(AppHandle& app);

}  // namespace ostrel
