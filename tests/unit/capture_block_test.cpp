// What the capture makes of a delivered block, and how often its errors reach the log.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/audio_capture.hpp"

namespace ostrel {
namespace {

// Lays the floats out as raw bytes, four per sample, the form in which a block is delivered.
std::vector<std::uint8_t> float_block(const std::vector<float>& samples) {
  std::vector<std::uint8_t> out(samples.size() * 4);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(CaptureBlockTest, FloatSamplesScaleHoldAndRoundTowardZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Samples are multiplied by 32768: 0.25 gives 8192, and 1.0 would give 32768, so it is held at
  // 32767. -0.00002 gives about -0.66, which rounds toward zero to 0, and NaN becomes silence.
  const auto block = float_block({1.0f, -1.0f, 0.25f, -0.00002f, nan, 2.5f, -7.0f, 0.5f});
  EXPECT_EQ(samples_of(convert_capture_block(block, true, 2, 2)),
            (std::vector<std::int16_t>{32767, -32768, 8192, 0, 0, 32767, -32768, 16384}));
}

TEST(CaptureBlockTest, OnlyTheFirstTwoChannelsOfWholeFramesArePublished) {
  // Six channels, two whole frames and a partial third.
  std::vector<std::int16_t> six = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // 14 samples make 28 bytes. A frame of six channels takes 12, so four bytes are left over and
  // dropped.
  std::vector<std::uint8_t> bytes(six.size() * 2);
  std::memcpy(bytes.data(), six.data(), bytes.size());
  EXPECT_EQ(samples_of(convert_capture_block(bytes, false, 6, 2)),
            (std::vector<std::int16_t>{1, 2, 7, 8}));
  // A mono device stays mono.
  EXPECT_EQ(samples_of(convert_capture_block(bytes, false, 1, 1)), six);
}

TEST(CaptureBlockTest, ErrorsAreLoggedAtMostOncePerSecondWithTheirCount) {
  CaptureErrorThrottle throttle;
  // The argument is the current second. The result pairs the running count with whether to log.
  EXPECT_EQ(throttle.record(7), std::make_pair(std::uint64_t{1}, true));
  for (std::uint64_t n = 2; n <= 5; ++n)
    EXPECT_EQ(throttle.record(7), std::make_pair(n, false));
  // A new second allows logging again, but the count goes on from five to six.
  EXPECT_EQ(throttle.record(8), std::make_pair(std::uint64_t{6}, true));
}

}  // namespace
}  // namespace ostrel
