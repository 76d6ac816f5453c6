// The level normaliser on synthetic signals: gain towards -16 dBFS, the gate in silence, the
// limiter at -1 dBFS with the gain switched on or off.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio/level_normaliser.hpp"

namespace ostrel {
namespace {

constexpr std::uint32_t kRate = 48000;

// `seconds` of a stereo sine of the given peak amplitude (0..1), as 16-bit little-endian.
std::vector<std::uint8_t> sine_block(double peak, double seconds, double hz = 1000) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<std::uint8_t> out(frames * 4);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto v = static_cast<std::int16_t>(
        std::lround(peak * 32767 * std::sin(2 * std::numbers::pi * hz * f / kRate)));
    for (int ch = 0; ch < 2; ++ch) {
      out[f * 4 + ch * 2] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v));
      out[f * 4 + ch * 2 + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
  }
  return out;
}

std::int16_t sample_at(const std::vector<std::uint8_t>& block, std::size_t index) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(block[index * 2] | (block[index * 2 + 1] << 8)));
}

int peak_of(const std::vector<std::uint8_t>& block) {
  int peak = 0;
  for (std::size_t i = 0; i < block.size() / 2; ++i)
    peak = std::max(peak, std::abs(int{sample_at(block, i)}));
  return peak;
}

// A sine with RMS 0.015849 (-36 dBFS) has a peak of RMS * sqrt(2).
constexpr double kQuietPeak = 0.015849 * std::numbers::sqrt2;

TEST(LevelNormaliserTest, SilencePassesUnchangedAndHoldsTheGain) {
  auto n = new_level_normaliser(kRate, 2);
  n.gain = 3.0f;
  std::vector<std::uint8_t> silence(kRate * 4, 0);
  process_levels(n, silence, true);
  EXPECT_EQ(peak_of(silence), 0);
  EXPECT_FLOAT_EQ(n.gain, 3.0f);

  auto fresh = new_level_normaliser(kRate, 2);
  std::vector<std::uint8_t> zeros(4800 * 4, 0);
  process_levels(fresh, zeros, true);
  EXPECT_EQ(fresh.gain, 1.0f);
  EXPECT_EQ(zeros, std::vector<std::uint8_t>(4800 * 4, 0));
}

TEST(LevelNormaliserTest, AQuietToneRisesTowardsTheMaximumGain) {
  auto n = new_level_normaliser(kRate, 2);
  auto first = sine_block(kQuietPeak, 2.0);
  process_levels(n, first, true);
  const float after_two_seconds = n.gain;
  // The target is held at +18 dB (-16 dBFS would need +20 dB) and reached with the 2 s time
  // constant: about 1 - e^-1 of the way after two seconds (the power settles in the meantime).
  EXPECT_GT(after_two_seconds, 3.5f);
  EXPECT_LT(after_two_seconds, 6.5f);
  auto rest = sine_block(kQuietPeak, 12.0);
  process_levels(n, rest, true);
  EXPECT_NEAR(n.gain, 7.943282f, 0.05f);
  EXPECT_LE(n.gain, 7.943282f);
  // The output is the input times the gain: about -18 dBFS RMS, peaks near 0.178.
  const auto tail = std::vector<std::uint8_t>(rest.end() - 4800 * 4, rest.end());
  EXPECT_NEAR(peak_of(tail), kQuietPeak * 7.943282 * 32767, 150);
}

TEST(LevelNormaliserTest, LoudMaterialIsNeverTurnedDown) {
  auto n = new_level_normaliser(kRate, 2);
  // -9 dBFS RMS, peaks under the ceiling. The smoothed power starts at 0, so the first moments
  // look quiet and lift the gain a little; it then falls back to unity and stays there.
  auto settling = sine_block(0.5, 3.0);
  float lowest = 2.0f;
  for (std::size_t at = 0; at < settling.size(); at += 480 * 4) {
    process_levels(n, std::span(settling).subspan(at, 480 * 4), true);
    lowest = std::min(lowest, n.gain);
  }
  EXPECT_GE(lowest, 1.0f);
  // In 32-bit float the glide back stalls a hair above unity (1.0002): the output is the input
  // within that.
  EXPECT_LT(n.gain, 1.001f);
  auto loud = sine_block(0.5, 1.0);
  const auto original = loud;
  process_levels(n, loud, true);
  for (std::size_t i = 0; i < loud.size() / 2; ++i)
    ASSERT_NEAR(sample_at(loud, i), sample_at(original, i), 5) << i;
}

TEST(LevelNormaliserTest, AFullScalePeakLandsOnTheCeiling) {
  for (bool gain_on : {true, false}) {
    auto n = new_level_normaliser(kRate, 2);
    std::vector<std::uint8_t> block = {0x00, 0x80, 0xFF, 0x7F};  // -32768, 32767
    process_levels(n, block, gain_on);
    EXPECT_FLOAT_EQ(n.limiter * n.gain, 0.8912509f) << gain_on;
    EXPECT_EQ(sample_at(block, 0), -29203) << gain_on;
    EXPECT_EQ(sample_at(block, 1), 29202) << gain_on;  // 32767/32768 of the ceiling
  }
}

TEST(LevelNormaliserTest, SwitchedOffTheGainGlidesBackButTheLimiterStays) {
  auto n = new_level_normaliser(kRate, 2);
  auto quiet = sine_block(kQuietPeak, 6.0);
  process_levels(n, quiet, true);
  ASSERT_GT(n.gain, 5.0f);
  auto more = sine_block(kQuietPeak, 0.5);
  process_levels(n, more, false);
  EXPECT_NEAR(n.gain, 1.0f, 0.001f);  // falls with the 0.05 s constant
  auto full = sine_block(1.0, 0.1);
  process_levels(n, full, false);
  EXPECT_LE(peak_of(full), 29203);
}

TEST(LevelNormaliserTest, TrailingBytesOfAPartialFrameStayAsTheyAre) {
  auto n = new_level_normaliser(kRate, 2);
  std::vector<std::uint8_t> block = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF};
  process_levels(n, block, true);
  EXPECT_NE(sample_at(block, 0), 32767);  // limited
  EXPECT_EQ(block[4], 0xFF);
  EXPECT_EQ(block[5], 0x7F);
  EXPECT_EQ(block[6], 0xFF);
}

}  // namespace
}  // namespace ostrel
