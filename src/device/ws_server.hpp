#pragma once
#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "device/device_server_options.hpp"

namespace ostrel {

// Binds the device port from "server.json" on all IPv4 interfaces, reports the outcome,
// installs the hub's sender and accepts connections for the life of the process.
Task<void> run_ws_server(AppRef app, DeviceServerOptions options = {});

}  // namespace ostrel
