// The output volume against a private PulseAudio server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "actions/system_volume.hpp"
#include "support/hub_probe.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using testing::PrivatePulseServer;

// Checks volume setting, reading and reporting against a PulseAudio server started for each test.
// What the code sets is read back with pactl, and what pactl sets is read through the code, so a
// shared mistake in setter and reader cannot hide. The last test has no server and points
// PULSE_SERVER at a socket path where nothing listens.
class PulseVolume : public ::testing::Test {
 protected:
  std::string sink_volume() const { return pulse_.pactl({"get-sink-volume", "@DEFAULT_SINK@"}); }

  PrivatePulseServer pulse_;
};

TEST_F(PulseVolume, SetLevelsReadBackInWholePercent) {
  struct Case {
    float level;
    float reading;
    // The spaces on both sides matter: "0%" alone would also be found in "40%".
    std::string shown;  // as pactl shows the sink
  };
  // Levels outside 0 to 1 are held to the nearer end, and the rest round to whole percent: 0.006
  // becomes 1% and 0.125 becomes 13%, so it reads back as 0.13.
  const Case cases[] = {
      {0.4f, 0.4f, " 40% "}, {1.7f, 1.0f, " 100% "},   {0.006f, 0.01f, " 1% "},
      {-2.0f, 0.0f, " 0% "}, {0.125f, 0.13f, " 13% "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_system_volume(c.level)) << c.level;
    EXPECT_NE(sink_volume().find(c.shown), std::string::npos) << c.level << ": " << sink_volume();
    const auto reading = read_system_volume();
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(reading->volume, c.reading) << c.level;
    EXPECT_FALSE(reading->muted);
  }
}

TEST_F(PulseVolume, ReadsMutedAndHoldsBoostedVolumeToOne) {
  pulse_.pactl({"set-sink-volume", "@DEFAULT_SINK@", "40%"});
  pulse_.pactl({"set-sink-mute", "@DEFAULT_SINK@", "1"});
  auto reading = read_system_volume();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->volume, 0.4f);
  EXPECT_TRUE(reading->muted);

  pulse_.pactl({"set-sink-mute", "@DEFAULT_SINK@", "0"});
  pulse_.pactl({"set-sink-volume", "@DEFAULT_SINK@", "150%"});
  reading = read_system_volume();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->volume, 1.0f);
  EXPECT_FALSE(reading->muted);
}

TEST_F(PulseVolume, SettingKeepsTheBalanceBetweenChannels) {
  pulse_.pactl({"set-sink-volume", "@DEFAULT_SINK@", "50%", "25%"});
  // The level goes to the louder channel and the other keeps its ratio: 50% and 25% become 80% and
  // 40%.
  ASSERT_TRUE(set_system_volume(0.8f));
  const std::string shown = sink_volume();
  // PulseAudio counts 65536 as 100%, so 0.8 gives 52428.8, rounded to 52429, and half of it gives
  // 26214.
  EXPECT_NE(shown.find("front-left: 52429 /  80%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("front-right: 26214 /  40%"), std::string::npos) << shown;
  // The reading is that of the loudest channel, not the average, which would be 0.6.
  EXPECT_EQ(read_system_volume()->volume, 0.8f);
}

TEST_F(PulseVolume, AReportTellsEveryDeviceTheVolume) {
  pulse_.pactl({"set-sink-volume", "@DEFAULT_SINK@", "25%"});
  testing::HubProbe hub;
  block_on(report_master_volume());
  EXPECT_EQ(hub.take(),
            std::vector<std::string>({R"({"type":"master_volume","payload":{"volume":0.25}})"}));
}

TEST(NoPulseServer, GivesNoReadingAndSendsNothing) {
  testing::TempConfig dir;
  // An unset variable and an empty one are both kept as "", and both end up unset after the test.
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir.root() / "no-server").string()).c_str(), 1);

  EXPECT_FALSE(read_system_volume());
  const auto set = set_system_volume(0.5f);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Set volume failed: Connection refused");
  testing::HubProbe hub;
  block_on(report_master_volume());
  EXPECT_TRUE(hub.take().empty());

  if (saved.empty()) {
    ::unsetenv("PULSE_SERVER");
  } else {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace ostrel
