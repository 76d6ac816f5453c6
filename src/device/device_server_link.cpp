#include "device/device_server_link.hpp"

#include "core/device_link.hpp"
#include "core/process_wide.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_registry.hpp"

namespace ostrel {

namespace {

class DeviceServerLink final : public DeviceLink {
 public:
  Task<void> broadcast(std::string type, Json payload) override {
    co_await broadcast_message(std::move(type), std::move(payload));
  }
  Task<void> toast(Json payload) override { co_await broadcast_toast(std::move(payload)); }
  Json clients() const override { return client_registry().get_clients(); }
  std::uint64_t connection_count() const override {
    return client_registry().get_active_connection_count();
  }
};

}  // namespace

void link_device_server() {
  static ProcessWide<DeviceServerLink> link;
  install_device_link(link.get());
}

}  // namespace ostrel
