#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "actions/system_volume.hpp"
#include "core/text.hpp"
#include "platform/macos/mac_programs.hpp"
#include "support/fake_programs.hpp"
#include "support/hub_probe.hpp"

namespace ostrel {
namespace {

using testing::Call;
using testing::FakePrograms;

TEST(VolumeSettingValue, FindsTheFirstItemWithTheKey) {
  const std::string settings =
      "output volume:50, input volume:75, alert volume:100, output muted:false";
  struct Case {
    std::string output;
    std::string key;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {settings, "output volume:", "50"},
      {settings, "input volume:", "75"},
      {settings, "output muted:", "false"},
      {" output volume: 12 ,output volume:99", "output volume:", "12"},
      {"output volume:missing value, output muted:true", "output volume:", "missing value"},
      {"output volume:", "output volume:", ""},
      {"alert volume:100", "output muted:", std::nullopt},
      {"", "output volume:", std::nullopt},
      {"volume output volume:5", "output volume:", std::nullopt},  // must begin with the key
  };
  for (const auto& c : cases)
    EXPECT_EQ(volume_setting_value(c.output, c.key), c.value) << c.output << " / " << c.key;
}

TEST(DecimalNumbers, ReadLikeAThirtyTwoBitFloat) {
  struct Case {
    std::string text;
    std::optional<float> value;
  };
  const std::vector<Case> cases = {
      {"40", 40.0f},     {"+40", 40.0f}, {"-5", -5.0f},   {"0.5", 0.5f},
      {".5", 0.5f},      {"5.", 5.0f},   {"1e2", 100.0f}, {"1e50", INFINITY},
      {"inf", INFINITY}, {"", {}},       {"loud", {}},    {"40 ", {}},
      {"4,5", {}},       {"++4", {}},    {"0x10", {}},    {"nan(1)", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_f32(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
}

// osascript printing `settings` for any request.
void fake_osascript(FakePrograms& fakes, const std::string& settings, int status = 0) {
  fakes.add("osascript", "printf '%s\\n' '" + settings + "'; exit " + std::to_string(status));
}

TEST(MacVolume, ReadsTheOutputVolumeAndMutedItem) {
  struct Case {
    std::string settings;
    int status;
    std::optional<std::pair<float, bool>> reading;
  };
  const std::vector<Case> cases = {
      {"output volume:50, input volume:75, alert volume:100, output muted:false", 0,
       std::pair(0.5f, false)},
      {"output volume:50, input volume:75, alert volume:100, output muted:true", 0,
       std::pair(0.5f, true)},
      {"output volume:30, input volume:75", 0, std::pair(0.3f, false)},
      {"output volume:150, output muted:TRUE", 0, std::pair(1.0f, false)},
      {"output volume:-4", 0, std::pair(0.0f, false)},
      {"output volume:64, output muted:true", 1, std::pair(0.64f, true)},  // status ignored
      {"output volume:missing value, input volume:75, output muted:false", 0, std::nullopt},
      {"output volume:NaN", 0, std::nullopt},
      {"input volume:75", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    FakePrograms fakes;
    fake_osascript(fakes, c.settings, c.status);
    OsascriptVolumeControl control;
    const auto reading = read_system_volume(control);
    ASSERT_EQ(reading.has_value(), c.reading.has_value()) << c.settings;
    if (reading) {
      EXPECT_EQ(reading->volume, c.reading->first) << c.settings;
      EXPECT_EQ(reading->muted, c.reading->second) << c.settings;
    }
    EXPECT_EQ(fakes.calls("osascript"), std::vector<Call>({{"-e", "get volume settings"}}));
  }
  FakePrograms no_osascript;
  OsascriptVolumeControl control;
  EXPECT_FALSE(read_system_volume(control));
}

TEST(MacVolume, SetsWholePercentRoundedHalfAwayFromZero) {
  struct Case {
    float level;
    int percent;
  };
  const Case cases[] = {
      {0.4f, 40},  {0.004f, 0}, {0.006f, 1}, {0.125f, 13}, {1.7f, 100},
      {1.0f, 100}, {-0.3f, 0},  {0.0f, 0},   {NAN, 0},     {INFINITY, 100},
  };
  for (const auto& c : cases) {
    FakePrograms fakes;
    fakes.add("osascript");
    OsascriptVolumeControl control;
    EXPECT_TRUE(set_system_volume(control, c.level)) << c.level;
    EXPECT_EQ(fakes.calls("osascript"),
              std::vector<Call>({{"-e", "set volume output volume " + std::to_string(c.percent)}}))
        << c.level;
  }
}

TEST(MacVolume, SetFailuresSayWhetherOsascriptRan) {
  {
    FakePrograms fakes;
    fakes.add("osascript", "exit 1");
    OsascriptVolumeControl control;
    const auto set = set_system_volume(control, 0.5f);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "Set volume failed");
  }
  FakePrograms nothing;
  OsascriptVolumeControl control;
  const auto set = set_system_volume(control, 0.5f);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Set volume failed: No such file or directory (os error 2)");
}

TEST(MasterVolume, BroadcastsTheLevelWidenedFromThirtyTwoBits) {
  testing::HubProbe hub;
  block_on(broadcast_master_volume(0.4f));
  block_on(broadcast_master_volume(1.0f));
  EXPECT_EQ(hub.take(), std::vector<std::string>(
                            {R"({"type":"master_volume","payload":{"volume":0.4000000059604645}})",
                             R"({"type":"master_volume","payload":{"volume":1.0}})"}));
}

}  // namespace
}  // namespace ostrel
