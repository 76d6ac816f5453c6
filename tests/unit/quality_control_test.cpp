// Adaptive quality: the level table, the level rule driven by scripted reports, the loss
// protection it asks of a real encoder, and the complexity rule on scripted encode times.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/quality_control.hpp"

namespace ostrel {
namespace {

using std::chrono::milliseconds;

// Argument order is the word order of the event. The loss percentage is lost against lost plus
// received, so the tests pair counts that add up to 100, such as 45 lost and 55 received for 45 %.
ReportEvent report(std::uint16_t w0, std::uint16_t w1, std::uint16_t trouble, std::uint16_t lost,
                   std::uint16_t received) {
  return ReportEvent{{w0, w1, trouble, lost, received}};
}
const ReportEvent kGood = report(10, 100, 0, 0, 50);
// Differs from kGood only in the trouble word: a count of one is enough to turn a good tick into a
// bad one.
const ReportEvent kBad = report(10, 100, 1, 0, 50);

// Merges the report into the state before ticking, so the tick judges it at once. With nullopt the
// tick runs on whatever the state already holds.
LevelDecision tick_with(LevelState& state, std::optional<ReportEvent> r, bool udp = false) {
  if (r)
    add_report(state, *r);
  return level_tick(state, false, udp);
}

TEST(QualityControlTest, ProfilesFollowTheTableAndTheMixDown) {
  struct Case {
    bool downmix;
    int level;
    QualityProfile expected;
  };
  // A level past the end of the table, such as 9, gets the last row. The mix-down codes one
  // channel at 60 % of the stereo rate: 128000 becomes 76800 and 64000 becomes 38400. Level 3 is
  // mono already, so its 28000 stays.
  const std::vector<Case> cases = {
      {false, 0, {128000, 2, 20}}, {false, 1, {96000, 2, 20}}, {false, 2, {64000, 2, 20}},
      {false, 3, {28000, 1, 40}},  {false, 9, {28000, 1, 40}}, {true, 0, {76800, 1, 20}},
      {true, 2, {38400, 1, 20}},   {true, 3, {28000, 1, 40}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quality_profile(c.downmix, static_cast<std::uint8_t>(c.level)), c.expected)
        << c.downmix << " " << c.level;
}

TEST(QualityControlTest, TheProfileReachesARealEncoder) {
  int error = 0;
  // The deleter frees the encoder even when an ASSERT leaves the test early.
  std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
      opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error), opus_encoder_destroy);
  ASSERT_EQ(error, OPUS_OK);
  // opus_encoder_ctl is variadic, so the compiler doesn't check the pointer type; a GET request of
  // this kind needs exactly an opus_int32 pointer.
  const auto read = [&](int request) {
    opus_int32 value = 0;
    opus_encoder_ctl(encoder.get(), request, &value);
    return value;
  };
  // The plain request numbers are used because the OPUS_GET_ macros that take an argument expand
  // to a number and a pointer together, which can't be passed as one int.
  constexpr int bitrate = OPUS_GET_BITRATE_REQUEST;
  constexpr int force = OPUS_GET_FORCE_CHANNELS_REQUEST;
  constexpr int fec = OPUS_GET_INBAND_FEC_REQUEST;
  constexpr int loss = OPUS_GET_PACKET_LOSS_PERC_REQUEST;

  // A loss of 45 % reaches the encoder as 30, the cap, and a loss above zero turns in-band FEC on.
  // One coded channel on a two-channel encoder has to be forced.
  apply_quality_profile(encoder.get(), 2, quality_profile(false, 3), 45);
  EXPECT_EQ(read(bitrate), 28000);
  EXPECT_EQ(read(force), 1);
  EXPECT_EQ(read(fec), 1);
  EXPECT_EQ(read(loss), 30);
  // Reusing the same encoder shows that each setting is also undone: the forced mono returns to
  // OPUS_AUTO and FEC goes off again.
  apply_quality_profile(encoder.get(), 2, quality_profile(false, 0), 0);
  EXPECT_EQ(read(bitrate), 128000);
  EXPECT_EQ(read(force), OPUS_AUTO);
  EXPECT_EQ(read(fec), 0);
  EXPECT_EQ(read(loss), 0);
  // A mono stream: level 0's two coded channels force nothing.
  apply_quality_profile(encoder.get(), 1, quality_profile(false, 0), 0);
  EXPECT_EQ(read(force), OPUS_AUTO);
}

TEST(QualityControlTest, ReportsAreJudgedByTheirWords) {
  struct Case {
    const char* name;
    ReportEvent r;
    bool slow_send;
    int expected;  // 1 good, 0 neutral, -1 bad
  };
  // The pairs sit on either side of each limit. There is room when word 1 is more than four times
  // word 0: 161 passes for 40, 160 doesn't. From 120 up, word 0 is bad when word 1 is less than
  // twice as large: 239 is bad and 240 neutral. At 119 the same shortage is only neutral. A slow
  // send outweighs a good report.
  const std::vector<Case> cases = {
      {"quiet device, no loss", report(10, 0, 0, 0, 50), false, 1},
      {"trouble counted", report(10, 0, 1, 0, 50), false, -1},
      {"loss 1 %", report(10, 0, 0, 1, 99), false, 0},
      {"loss 5 %", report(10, 0, 0, 5, 95), false, -1},
      {"nothing counted", report(10, 0, 0, 0, 0), false, 0},
      {"nothing counted but slow send", report(10, 0, 0, 0, 0), true, -1},
      {"good report but slow send", report(10, 0, 0, 0, 50), true, -1},
      {"word 0 of 40 with room", report(40, 161, 0, 0, 50), false, 1},
      {"word 0 of 40 without room", report(40, 160, 0, 0, 50), false, 0},
      {"word 0 of 119 without room", report(119, 200, 0, 0, 50), false, 0},
      {"word 0 of 120, twice above word 1", report(120, 239, 0, 0, 50), false, -1},
      {"word 0 of 120 with room", report(120, 481, 0, 0, 50), false, 1},
      {"word 0 of 120, neither", report(120, 240, 0, 0, 50), false, 0},
  };
  for (const auto& c : cases) {
    LevelState state;
    // Level 2 can move both ways, and one tick is too few for a step in either direction, so the
    // counters still hold this tick's verdict when they are read.
    state.level = 2;
    state.slow_send = c.slow_send;
    tick_with(state, c.r);
    const int verdict = state.good == 1 ? 1 : (state.bad == 1 ? -1 : 0);
    EXPECT_EQ(verdict, c.expected) << c.name;
  }
  // The lagged flag makes a tick bad by itself, without any report.
  LevelState lagged;
  lagged.lagged = true;
  tick_with(lagged, std::nullopt);
  EXPECT_EQ(lagged.bad, 1u);
  EXPECT_FALSE(lagged.lagged);  // trouble flags are cleared by the tick
}

TEST(QualityControlTest, WorkedSequenceUpDownAndStruggling) {
  LevelState s;
  s.level = 1;
  EXPECT_FALSE(tick_with(s, kGood).config);
  EXPECT_FALSE(tick_with(s, kGood).config);
  auto up = tick_with(s, kGood);  // fast start: the third good tick steps up
  ASSERT_TRUE(up.config);
  EXPECT_EQ(s.level, 0);
  EXPECT_TRUE(up.apply);
  // The frame holds level, channels, frame length in ms, flags and bitrate, whereas the profile
  // begins with the bitrate.
  EXPECT_EQ(*up.config, (ConfigFrame{0, 2, 20, 0, 128000}));
  EXPECT_EQ(*up.log_line, "level 1 -> 0");

  // Two bad ticks in a row cost one level. The count starts over after each step, which is why the
  // first bad tick of the next round sends nothing.
  for (int expected_level : {1, 2, 3}) {
    EXPECT_FALSE(tick_with(s, kBad).config);
    auto down = tick_with(s, kBad);
    ASSERT_TRUE(down.config) << expected_level;
    EXPECT_EQ(s.level, expected_level);
  }
  EXPECT_EQ(s.bad, 0u);
  // No level lies below 3, so bad ticks pile up there instead. Four stay silent and the fifth sets
  // flag 2 in the config.
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(tick_with(s, kBad).config) << i;
  auto struggling = tick_with(s, kBad);
  ASSERT_TRUE(struggling.config);
  EXPECT_EQ(*struggling.config, (ConfigFrame{3, 1, 40, 2, 28000}));
  EXPECT_EQ(*struggling.log_line, "level 3 -> 3 (struggling)");
  EXPECT_FALSE(struggling.apply);  // level and loss unchanged: the encoder is left alone
  EXPECT_EQ(s.level, 3);

  // One good tick clears the struggling flag and sends a config for that alone. It is also the
  // first of the 30 needed: this one, 28 silent ones and the last make the step to level 2.
  auto recovered = tick_with(s, kGood);
  ASSERT_TRUE(recovered.config);
  EXPECT_EQ(recovered.config->flags, 0);
  EXPECT_EQ(s.level, 3);  // fast start is over: 30 good ticks to step up
  for (int i = 0; i < 28; ++i)
    EXPECT_FALSE(tick_with(s, kGood).config);
  EXPECT_TRUE(tick_with(s, kGood).config);
  EXPECT_EQ(s.level, 2);
}

TEST(QualityControlTest, EdgesOfTheLevelRange) {
  LevelState best;
  best.level = 0;
  for (int i = 0; i < 40; ++i)
    tick_with(best, kGood);
  EXPECT_EQ(best.level, 0);

  // A single bad tick between good ones changes nothing but restarts the count.
  LevelState s;
  s.level = 2;
  // Without fast start a step up takes 30 good ticks, so each run of 29 stops one short.
  s.fast_start = false;
  for (int i = 0; i < 29; ++i)
    tick_with(s, kGood);
  tick_with(s, kBad);
  EXPECT_EQ(s.level, 2);
  for (int i = 0; i < 29; ++i)
    tick_with(s, kGood);
  EXPECT_EQ(s.level, 2);
  tick_with(s, kGood);
  EXPECT_EQ(s.level, 1);

  // Fast start ends at the sixth tick.
  LevelState late;
  late.level = 2;
  // Four empty ticks and two good ones use up the six ticks of fast start. The third good tick
  // would have stepped up under it, but now falls well short of 30.
  for (int i = 0; i < 4; ++i)
    tick_with(late, std::nullopt);
  tick_with(late, kGood);
  tick_with(late, kGood);
  EXPECT_FALSE(late.fast_start);
  tick_with(late, kGood);
  EXPECT_EQ(late.level, 2);
}

TEST(QualityControlTest, LossProtectionOnlyOverUdp) {
  LevelState udp;
  // One bad tick doesn't move the level; the config goes out because the loss sets flag 1.
  auto first = tick_with(udp, report(10, 0, 0, 45, 55), true);
  EXPECT_TRUE(first.apply);
  EXPECT_EQ(first.fec_loss, 45);
  ASSERT_TRUE(first.config);
  EXPECT_EQ(first.config->flags, 1);
  // This decision is dropped on purpose: a second bad tick in a row can step the level down. The
  // next tick then differs only in its loss, 12 instead of 10, which must reach the encoder
  // without a new config.
  tick_with(udp, report(10, 0, 0, 10, 90), true);
  auto changed = tick_with(udp, report(10, 0, 0, 12, 88), true);
  EXPECT_TRUE(changed.apply);
  EXPECT_EQ(changed.fec_loss, 12);
  EXPECT_FALSE(changed.config);  // level and flags are the same

  LevelState tcp;
  auto over_tcp = tick_with(tcp, report(10, 0, 0, 45, 55), false);
  EXPECT_FALSE(over_tcp.apply);
  EXPECT_EQ(over_tcp.fec_loss, 0);
  EXPECT_FALSE(over_tcp.config);
  // The loss is kept until the next report: without one the ticks still count it.
  auto quiet = tick_with(tcp, std::nullopt, true);
  // The transport is passed per tick, so the same state shows its stored loss as soon as a tick
  // runs with udp set.
  EXPECT_EQ(quiet.fec_loss, 45);
}

TEST(QualityControlTest, ReportsOfOneSecondAreMerged) {
  LevelState s;
  add_report(s, report(50, 7, 60000, 1, 2));
  add_report(s, report(30, 9, 10000, 3, 4));
  add_report(s, report(40, 11, 1, 5, 6));
  ASSERT_TRUE(s.pending);
  // Words 0 and 1 come out as the largest values seen, 50 and 11. The other three are sums: lost 1
  // + 3 + 5 = 9 and received 2 + 4 + 6 = 12. Trouble adds up to 70001 and stops at 65535, where a
  // 16-bit wrap would have left 4465.
  EXPECT_EQ(*s.pending, report(50, 11, 65535, 9, 12));
}

TEST(QualityControlTest, ComplexityFollowsTheEncodeLoad) {
  // One second of 48 kHz audio encoded per tick; the encode time is the scripted clock.
  const auto tick = [](ComplexityState& s, milliseconds spent) {
    // Both inputs are set anew for each call because the tick resets them to zero. 300 ms spent on
    // one second of audio is a load of 30 %.
    s.encode_time = spent;
    s.encoded_frames = 48000;
    return complexity_tick(s, 48000);
  };
  ComplexityState s;
  // A heavy load takes off three steps at once, from 9 down to 0. At 0 nothing is left to lower,
  // so the tick reports no change.
  EXPECT_EQ(tick(s, milliseconds(300)), 6);
  EXPECT_EQ(tick(s, milliseconds(300)), 3);
  EXPECT_EQ(tick(s, milliseconds(300)), 0);
  EXPECT_EQ(tick(s, milliseconds(300)), std::nullopt);
  EXPECT_EQ(s.encode_time.count(), 0);
  EXPECT_EQ(s.encoded_frames, 0u);

  for (int i = 0; i < 29; ++i)
    EXPECT_EQ(tick(s, milliseconds(10)), std::nullopt);
  EXPECT_EQ(tick(s, milliseconds(100)), std::nullopt);  // medium: the quiet count restarts
  for (int i = 0; i < 29; ++i)
    EXPECT_EQ(tick(s, milliseconds(10)), std::nullopt);
  // The way up is slower: the 30th light tick in a row adds a single step.
  EXPECT_EQ(tick(s, milliseconds(10)), 1);

  // A tick without encoded frames has no load to judge, so it doesn't count as quiet either.
  ComplexityState idle;
  EXPECT_EQ(complexity_tick(idle, 48000), std::nullopt);  // nothing encoded
  EXPECT_EQ(idle.quiet_ticks, 0u);
  ComplexityState top;
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(tick(top, milliseconds(1)), std::nullopt);
  EXPECT_EQ(top.quiet_ticks, 40u);  // at 9 the count goes on
  // With only 2 left, a step of three stops at 0 and doesn't go negative.
  top.complexity = 2;
  EXPECT_EQ(tick(top, milliseconds(300)), 0);
}

}  // namespace
}  // namespace ostrel
