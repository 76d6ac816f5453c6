#pragma once
// Once a second an Opus session adapts: the complexity rule follows the encoder's share of
// real time, the level rule follows the device's reports and the session's own trouble.
// Both are pure decisions here; the session applies them to its encoder and the wire.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/audio_wire.hpp"

struct OpusEncoder;

namespace ostrel {

struct QualityProfile {
  std::uint32_t bitrate = 0;
  std::uint8_t channels = 0;  // channels the encoder codes
  std::uint8_t frame_ms = 0;
  bool operator==(const QualityProfile&) const = default;
};

// The level table's row (a level above 3 reads row 3); a mixed-down stream codes one channel
// at 60 % of the bitrate, never below 28 kbit/s.
QualityProfile quality_profile(bool downmix, std::uint8_t level);
// Bitrate, forced mono, loss protection and expected loss on a live encoder.
void apply_quality_profile(OpusEncoder* encoder, unsigned output_channels,
                           const QualityProfile& profile, std::uint8_t loss_percent);

struct ComplexityState {
  int complexity = 9;
  unsigned quiet_ticks = 0;
  std::chrono::nanoseconds encode_time{0};
  std::uint64_t encoded_frames = 0;  // sample frames encoded since the last tick
};
// The complexity to apply now, if it changes. Clears the accumulators.
std::optional<int> complexity_tick(ComplexityState& state, std::uint32_t rate);

struct LevelState {
  std::uint8_t level = 1;
  std::uint8_t loss_percent = 0;  // from the latest report
  unsigned good = 0;
  unsigned bad = 0;
  unsigned struggle = 0;
  unsigned ticks = 0;
  bool fast_start = true;
  std::uint8_t last_applied_loss = 0;
  std::uint8_t last_sent_flags = 0;
  std::optional<ReportEvent> pending;
  bool slow_send = false;
  bool lagged = false;
};

// Folds a report into the pending one: the largest word 0, the latest word 1, sums of the
// rest held at 65535.
void add_report(LevelState& state, const ReportEvent& report);

struct LevelDecision {
  QualityProfile profile;  // for the level now in force
  bool apply = false;      // re-apply the profile with fec_loss
  std::uint8_t fec_loss = 0;
  std::optional<ConfigFrame> config;    // to write to the device
  std::optional<std::string> log_line;  // "level 1 -> 2", with " (struggling)"
};
LevelDecision level_tick(LevelState& state, bool downmix, bool over_udp);

}  // namespace ostrel
