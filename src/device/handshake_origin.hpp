#pragma once
// Which WebSocket upgrades the device port refuses: those a web page in a browser makes on
// the user's behalf (a foreign `Origin`) and those that reach it under a DNS name that is not
// this computer's (DNS rebinding). Native devices send no `Origin` and use an address.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// This computer's DNS names as a request may carry them, lowercase: "localhost", the host
// name, its first label and the ".local" form of each.
std::vector<std::string> own_host_names(std::string_view kernel_host_name);

// Why the upgrade is refused; nothing when it may go on. `origin` and `host` are the
// request's header values when present.
std::optional<std::string> refuse_upgrade(std::optional<std::string_view> origin,
                                          std::optional<std::string_view> host,
                                          std::span<const std::string> own_names);

}  // namespace ostrel
