#pragma once
// The device server's side of DeviceLink: the hub's broadcasts and the client registry.

namespace ostrel {

// Makes device_link() reach this process's device server; idempotent.
void link_device_server();

}  // namespace ostrel
