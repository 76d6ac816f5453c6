#pragma once
// What features need from the device server: reach every connected device and read who is
// connected. The device server implements it; features see only this interface, so they sit
// beside the server instead of inside it.

#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;

  // Wraps the payload in the message envelope and hands it to every connected device. Never
  // fails and never waits for devices; dropped while no device server is listening.
  virtual Task<void> broadcast(std::string type, Json payload) = 0;
  // A "toast" message to every device.
  virtual Task<void> toast(Json payload) = 0;
  // The connected devices as the page lists them.
  virtual Json clients() const = 0;
  // How many device sessions are live now.
  virtual std::uint64_t connection_count() const = 0;
};

// The device server's link once it is installed; until then one that drops broadcasts and
// reports no devices, which is what a server that is not listening yet would do.
DeviceLink& device_link();
// Installed once at start by the device server; the object lives for the process.
void install_device_link(DeviceLink& link);

// Completes once a device is connected: at once when one is, else when one arrives. Lets
// work that only devices need sleep while none is connected, instead of polling the count.
Task<void> until_device_connected();
// The device server calls it when a device, already counted in connection_count(), starts
// hearing broadcasts while no other device does.
void notify_device_connected();
// How many times a device started hearing broadcasts while none did: when it moved on, every
// device had left in between, however briefly.
std::uint64_t device_arrival_count();
// Completes once device_arrival_count() exceeds `seen`: at once when it does already.
Task<void> until_device_arrival_after(std::uint64_t seen);

}  // namespace ostrel
