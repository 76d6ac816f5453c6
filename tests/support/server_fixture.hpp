#pragma once
// A real device server on a free loopback port with a private configuration directory.

#include <chrono>
#include <memory>
#include <string>

#include "device/device_server_options.hpp"
#include "support/eventually.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel::testing {

class ServerFixture {
 public:
  explicit ServerFixture(DeviceServerOptions options = {});
  std::uint16_t port() const { return port_; }
  const std::shared_ptr<RecordingApp>& app() const { return app_; }
  TempConfig& config() { return config_; }

 private:
  TempConfig config_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::uint16_t port_ = 0;
};

// Whether the device server lists a device of this "ip:port".
bool is_registered(const std::string& conn);

}  // namespace ostrel::testing
