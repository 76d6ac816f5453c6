// Device requests that reach the volume and the sound store, over a real WebSocket session.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

TEST(DeviceRequests, GetMasterVolumeTellsEveryDevice) {
  testing::PrivatePulseServer pulse;
  pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "30%"});
  testing::ServerFixture server;
  WsTestClient asking(server.port());
  WsTestClient other(server.port());
  other.sync();

  asking.send(R"({"type":"get_master_volume"})");
  const std::string expected =
      R"({"type":"master_volume","payload":{"volume":0.30000001192092896}})";
  EXPECT_EQ(asking.read_type("master_volume"), expected);
  EXPECT_EQ(other.read_type("master_volume"), expected);
}

TEST(DeviceRequests, SoundUploadsAreStoredOrRefusedWithAToast) {
  testing::ServerFixture server;
  testing::FakePrograms fakes;
  fakes.add("gst-play-1.0");
  WsTestClient device(server.port());

  // Only buttons of the saved layout (here the default one) take sounds.
  device.send(
      R"({"type":"sound_upload","payload":{"buttonId":"b1","name":"x.wav","data":"UklGRg=="}})");
  EXPECT_EQ(
      device.read_type("toast"),
      R"({"type":"toast","payload":{"buttonId":"b1","error":"Sound upload has no button id","kind":"error"}})");

  device.send(
      R"({"type":"sound_upload","payload":{"buttonId":"btn_1","name":"x.txt","data":"UklGRg=="}})");
  EXPECT_EQ(
      device.read_type("toast"),
      R"({"type":"toast","payload":{"buttonId":"btn_1","error":"Unsupported sound file type","kind":"error"}})");

  device.send(
      R"({"type":"sound_upload","payload":{"buttonId":"btn_1","name":"x.wav","data":"UklGRg=="}})");
  ASSERT_TRUE(
      testing::eventually([&] { return !server.app()->events_named("sound-imported").empty(); }));
  const auto imported = parse_json(server.app()->events_named("sound-imported").front().payload);
  ASSERT_TRUE(imported);
  const std::filesystem::path path = (*imported)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), server.config().config_dir() / "sounds");
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(fakes.wait_for_calls("gst-play-1.0").size(), 1u);
}

}  // namespace
}  // namespace ostrel
