#pragma once
// A plain TCP connection to a port of this machine, for clients that speak the wire
// themselves (raw WebSocket clients, load drivers).

#include <cstdint>
#include <string>

#include "core/unique_fd.hpp"

namespace ostrel::testing {

// A blocking socket (close-on-exec) connected to 127.0.0.1:port from the loopback address
// `from` (another host, such as "127.0.0.2"); none when no socket could be had or the
// connection was refused.
UniqueFd connect_loopback(std::uint16_t port, const std::string& from = "127.0.0.1");

}  // namespace ostrel::testing
