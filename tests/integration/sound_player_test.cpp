// The real player into a private PulseAudio server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "actions/button_sounds.hpp"
#include "platform/child_process.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

TEST(SoundPlayer, PlayingASoundReturnsWhileItStillPlays) {
  testing::PrivatePulseServer pulse;
  testing::TempConfig files;
  const auto tone = files.root() / "tone.wav";
  auto made = run_and_capture(
      {testing::find_on_path("sox"),
       {"-n", "-r", "48000", "-c", "2", tone.string(), "synth", "30", "sine", "440"}},
      true);
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().text());

  ASSERT_TRUE(play_sound("  \"" + tone.string() + "\" "));
  // The player reaches the sink after play_sound has returned; the 30 s tone is still on. A
  // loaded machine may take tens of seconds to start the player and its plugins: the bound
  // only ends a failing run. Each look starts a pactl, so it looks ten times a second instead
  // of taking the CPU the player needs.
  EXPECT_TRUE(testing::eventually(
      [&] {
        return !pulse.pactl({"list", "short", "sink-inputs"}).empty();
      },
      std::chrono::seconds(120), std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace ostrel
