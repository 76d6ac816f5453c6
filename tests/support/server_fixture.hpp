#pragma once
// A real device server on a free loopback port with a private configuration directory.

#include <chrono>
#include <memory>
#include <string>

#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel::testing {

class ServerFixture {
 public:
  ServerFixture();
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

// Waits until the predicate holds, looking every `pause`; false when it never did. The bound
// only ends a failing test, so it is generous enough for a machine under load.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds pause = std::chrono::milliseconds(2));

}  // namespace ostrel::testing
