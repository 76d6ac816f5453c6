#include "audio/level_normaliser.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr float kTarget = 0.15848932f;  // -16 dBFS RMS
constexpr float kMaxGain = 7.943282f;   // +18 dB
constexpr float kGate = 0.0031622776f;  // -50 dBFS
constexpr float kCeiling = 0.8912509f;  // -1 dBFS
constexpr unsigned kMaxChannels = 8;

float coefficient(float seconds, std::uint32_t rate) {
  const float r = static_cast<float>(rate == 0 ? 1 : rate);
  return std::exp(-1.0f / (seconds * r));
}

std::int16_t read_sample(const std::uint8_t* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void write_sample(std::uint8_t* at, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<std::uint8_t>(bits);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

LevelNormaliser new_level_normaliser(std::uint32_t rate, std::uint16_t channels) {
  LevelNormaliser n;
  n.channels = channels == 0 ? 1 : channels;
  n.c_power = coefficient(0.4f, rate);
  n.c_rise = coefficient(2.0f, rate);
  n.c_fall = coefficient(0.05f, rate);
  n.c_release = coefficient(0.1f, rate);
  return n;
}

void process_levels(LevelNormaliser& n, std::span<std::uint8_t> block, bool gain_on) {
  const std::size_t frame_bytes = std::size_t{n.channels} * 2;
  const std::size_t frames = block.size() / frame_bytes;
  const unsigned used = std::min(n.channels, kMaxChannels);
  float u[kMaxChannels];
  for (std::size_t f = 0; f < frames; ++f) {
    std::uint8_t* frame = block.data() + f * frame_bytes;
    float sum = 0;
    float peak = 0;
    for (unsigned i = 0; i < used; ++i) {
      u[i] = static_cast<float>(read_sample(frame + 2 * i)) / 32768.0f;
      sum += u[i] * u[i];
      peak = std::max(peak, std::fabs(u[i]));
    }
    const float ms = sum / static_cast<float>(used);
    n.power = ms * (1 - n.c_power) + n.power * n.c_power;

    const float rms = std::sqrt(n.power);
    float target = 1.0f;
    if (gain_on)
      target = kGate > rms ? n.gain : std::clamp(kTarget / rms, 1.0f, kMaxGain);
    const float c = n.gain > target ? n.c_fall : n.c_rise;
    n.gain = n.gain * c + (1 - c) * target;

    if (kCeiling < n.limiter * peak * n.gain)
      n.limiter = kCeiling / (peak * n.gain);
    else
      n.limiter = n.limiter * n.c_release + (1 - n.c_release);

    const float total = n.limiter * n.gain;
    if (std::fabs(total - 1.0f) < 0.0001f)
      continue;
    for (unsigned i = 0; i < used; ++i) {
      const float scaled = std::clamp(u[i] * total, -1.0f, 1.0f) * 32767.0f;
      write_sample(frame + 2 * i,
                   static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)));
    }
  }
}

}  // namespace ostrel
