#include "support/server_fixture.hpp"

#include <stdexcept>

#include "actions/action_messages.hpp"
#include "audio/audio_messages.hpp"
#include "clip/clip_routes.hpp"
#include "core/server_config.hpp"
#include "device/client_registry.hpp"
#include "device/ws_server.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel::testing {

ServerFixture::ServerFixture(DeviceServerOptions options) : port_(free_tcp_port()) {
  // The server and its sessions outlive this fixture and read the configuration's variables.
  config_.keep_environment();
  if (!block_on(write_server_config(config_.config_dir(), ServerConfig{port_, false, 8090}))) {
    throw std::runtime_error("cannot write server.json");
  }
  register_action_messages();
  // Media keys are not pressed here; a test that needs them registers its own.
  register_audio_messages([](AppHandle&, const std::string&) -> Task<Status> {
    co_return fail("no media keys in this test");
  });
  register_clip_messages();
  spawn(run_ws_server(app_, options));
  if (!eventually([&] { return !app_->events_named("server-ready").empty(); })) {
    throw std::runtime_error("server did not start");
  }
}

bool is_registered(const std::string& conn) {
  for (const auto& entry : client_registry().get_clients()) {
    if (entry["conn"] == conn)
      return true;
  }
  return false;
}

}  // namespace ostrel::testing
