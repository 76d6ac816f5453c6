// Devices' audio output reports over the device port: kept per connection, listed for the
// page, and gone with the connection; and the computer's volume sent while devices listen.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "audio/audio_capture.hpp"
#include "audio/audio_tasks.hpp"
#include "audio/output_claims.hpp"
#include "core/json.hpp"
#include "support/cancellable_task.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::eventually;
using testing::ServerFixture;
using testing::WsTestClient;

std::string outputs_message(const std::string& client_id, const std::string& name) {
  Json payload = {{"clientId", client_id},
                  {"deviceName", name},
                  {"status", "playing"},
                  {"outputs", Json::array({{{"id", "spk"}, {"name", "Speaker"}}})}};
  return to_compact_json(Json{{"type", "audio_outputs"}, {"payload", payload}});
}

TEST(AudioOutputsTest, TheLatestReportPerConnectionUntilItCloses) {
  ServerFixture server;
  const auto changes = [&] { return server.app()->events_named("audio-outputs-changed"); };
  auto phone = std::make_unique<WsTestClient>(server.port());
  phone->send(outputs_message("phone-1", "Phone"));
  phone->send(outputs_message("phone-1", "Phone renamed"));
  // A report without a text clientId is not stored.
  phone->send(R"({"type":"audio_outputs","payload":{"clientId":7,"deviceName":"x"}})");
  phone->sync();
  ASSERT_EQ(changes().size(), 2u);
  const auto listed = get_audio_outputs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["deviceName"], "Phone renamed");
  EXPECT_EQ(Json::parse(changes().back().payload), listed);

  WsTestClient quiet(server.port());  // never reports: its end emits nothing
  quiet.sync();
  phone.reset();
  ASSERT_TRUE(eventually([&] { return changes().size() == 3; }));
  EXPECT_EQ(changes().back().payload, "[]");
  EXPECT_EQ(get_audio_outputs(), Json::array());
}

TEST(AudioOutputsTest, AnEmptyClientIdIsStillAReport) {
  ServerFixture server;
  WsTestClient tablet(server.port());
  tablet.send(outputs_message("", "Tablet"));
  tablet.sync();
  ASSERT_EQ(get_audio_outputs().size(), 1u);
  EXPECT_EQ(get_audio_outputs()[0]["clientId"], "");
}

// The computer's volume while a device listens: at once when listening starts, again after
// a quiet stretch in which nobody listened.
TEST(PcVolumeReport, EachListeningStretchHearsTheVolume) {
  testing::PrivatePulseServer pulse;
  ServerFixture server;
  WsTestClient device(server.port());
  device.sync();
  testing::CancellableTask loop(run_pc_volume_loop());
  const auto heard = [&](const std::string& volume) {
    const std::string wanted =
        R"({"type":"pc_volume","payload":{"muted":false,"volume":)" + volume + "}}";
    // Reports of an earlier stretch may still be on the way.
    for (auto text = device.read_type("pc_volume"); text; text = device.read_type("pc_volume")) {
      if (*text == wanted)
        return true;
    }
    return false;
  };

  for (const auto& [percent, volume] :
       {std::pair{"40%", "0.4000000059604645"}, std::pair{"25%", "0.25"}}) {
    pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", percent});
    auto listening = subscribe_capture();
    ASSERT_TRUE(listening) << listening.error();
    EXPECT_TRUE(heard(volume)) << percent;
    release_capture(listening->lease);
  }
}

}  // namespace
}  // namespace ostrel
