#include "audio/quality_control.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include "audio/fill_text.hpp"

namespace ostrel {

namespace {

constexpr std::array<QualityProfile, 4> kLevels = {{
    {128000, 2, 20},
    {96000, 2, 20},
    {64000, 2, 20},
    {28000, 1, 40},
}};

enum class Verdict { good, neutral, bad };

std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(std::min<unsigned>(unsigned{a} + b, 65535));
}

Verdict judge_report(const ReportEvent& r, unsigned loss) {
  const unsigned w0 = r.words[0], w1 = r.words[1], trouble = r.words[2];
  if (trouble > 0 || loss >= 5)
    return Verdict::bad;
  if (w0 >= 120 && 2 * w0 > w1)
    return Verdict::bad;
  if (w0 >= 40)
    return loss == 0 && 4 * w0 < w1 ? Verdict::good : Verdict::neutral;
  return loss == 0 ? Verdict::good : Verdict::neutral;
}

}  // namespace

QualityProfile quality_profile(bool downmix, std::uint8_t level) {
  QualityProfile profile = kLevels[std::min<std::size_t>(level, 3)];
  if (downmix) {
    profile.bitrate = std::max<std::uint32_t>(profile.bitrate * 6 / 10, 28000);
    profile.channels = 1;
  }
  return profile;
}

void apply_quality_profile(OpusEncoder* encoder, unsigned output_channels,
                           const QualityProfile& profile, std::uint8_t loss_percent) {
  const auto bitrate = static_cast<opus_int32>(profile.bitrate);
  const opus_int32 force = profile.channels < output_channels ? 1 : OPUS_AUTO;
  const opus_int32 fec = loss_percent > 0 ? 1 : 0;
  const opus_int32 loss = std::min<opus_int32>(loss_percent, 30);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(encoder, OPUS_SET_FORCE_CHANNELS(force));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(fec));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(loss));
}

std::optional<int> complexity_tick(ComplexityState& s, std::uint32_t rate) {
  if (s.encoded_frames == 0)
    return std::nullopt;
  const float seconds = std::chrono::duration<float>(s.encode_time).count();
  const float load =
      seconds / (static_cast<float>(s.encoded_frames) / static_cast<float>(rate == 0 ? 1 : rate));
  s.encode_time = {};
  s.encoded_frames = 0;
  if (load > 0.25f) {
    s.quiet_ticks = 0;
    if (s.complexity > 0) {
      s.complexity = std::max(s.complexity - 3, 0);
      return s.complexity;
    }
  } else if (load < 0.05f) {
    ++s.quiet_ticks;
    if (s.quiet_ticks >= 30 && s.complexity < 9) {
      s.quiet_ticks = 0;
      ++s.complexity;
      return s.complexity;
    }
  } else {
    s.quiet_ticks = 0;  // a medium load, or one that is not a number
  }
  return std::nullopt;
}

void add_report(LevelState& state, const ReportEvent& report) {
  if (!state.pending) {
    state.pending = report;
    return;
  }
  auto& p = state.pending->words;
  p[0] = std::max(p[0], report.words[0]);
  p[1] = report.words[1];
  for (std::size_t i = 2; i < 5; ++i)
    p[i] = saturating_add(p[i], report.words[i]);
}

LevelDecision level_tick(LevelState& s, bool downmix, bool over_udp) {
  const std::uint8_t old = s.level;
  const auto report = s.pending;
  s.pending.reset();
  const bool trouble = s.slow_send || s.lagged;
  ++s.ticks;

  Verdict verdict = trouble ? Verdict::bad : Verdict::neutral;
  if (report) {
    const unsigned received = report->words[4], lost = report->words[3];
    s.loss_percent =
        lost + received == 0
            ? 0
            : static_cast<std::uint8_t>(std::min(lost * 100 / (lost + received), 100u));
    if (!trouble && lost + received > 0)
      verdict = judge_report(*report, s.loss_percent);
  }

  switch (verdict) {
    case Verdict::bad:
      s.good = 0;
      ++s.bad;
      if (s.level == 3) {
        ++s.struggle;
      } else if (s.bad >= 2) {
        ++s.level;
        s.bad = 0;
        s.fast_start = false;
      }
      break;
    case Verdict::neutral:
      s.good = 0;
      s.bad = 0;
      break;
    case Verdict::good:
      ++s.good;
      s.bad = 0;
      s.struggle = 0;
      break;
  }
  if (s.level == old && old > 0 && s.good >= (s.fast_start ? 3u : 30u)) {
    s.level = old - 1;
    s.good = 0;
    s.fast_start = false;
  }
  if (s.ticks >= 6)
    s.fast_start = false;

  const bool struggling = s.struggle >= 5;
  LevelDecision decision;
  decision.fec_loss = over_udp ? s.loss_percent : 0;
  decision.profile = quality_profile(downmix, s.level);
  if (s.level != old || decision.fec_loss != s.last_applied_loss) {
    decision.apply = true;
    s.last_applied_loss = decision.fec_loss;
  }
  const auto flags =
      static_cast<std::uint8_t>((struggling ? 2 : 0) | (decision.fec_loss > 0 ? 1 : 0));
  if (s.level != old || flags != s.last_sent_flags) {
    decision.log_line = fill("level {} -> {}{}", old, s.level, struggling ? " (struggling)" : "");
    s.last_sent_flags = flags;
    decision.config = ConfigFrame{.level = s.level,
                                  .channels = decision.profile.channels,
                                  .frame_ms = decision.profile.frame_ms,
                                  .flags = flags,
                                  .bitrate = decision.profile.bitrate};
  }
  s.slow_send = false;
  s.lagged = false;
  return decision;
}

}  // namespace ostrel
