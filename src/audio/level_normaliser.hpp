#pragma once
// Raises quiet capture towards -16 dBFS (at most +18 dB, never below unity), holds the gain in
// near-silence and keeps peaks under -1 dBFS. One per capture run, used only by its thread.

#include <cstdint>
#include <span>

namespace ostrel {

struct LevelNormaliser {
  unsigned channels = 1;
  float c_power = 0;
  float c_rise = 0;
  float c_fall = 0;
  float c_release = 0;
  float power = 0;       // smoothed mean square
  float gain = 1.0f;     // the normalising gain
  float limiter = 1.0f;  // the peak limiter's gain
};

LevelNormaliser new_level_normaliser(std::uint32_t rate, std::uint16_t channels);
// Rewrites the interleaved 16-bit little-endian samples in place. `gain_on` is the user's
// normalisation switch; the limiter works either way.
void process_levels(LevelNormaliser& normaliser, std::span<std::uint8_t> block, bool gain_on);

}  // namespace ostrel
