// Devices' audio output reports over the device port: kept per connection, listed for the
// page, and gone with the connection.

#include <gtest/gtest.h>

#include <memory>

#include "audio/output_claims.hpp"
#include "core/json.hpp"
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

}  // namespace
}  // namespace ostrel
