#include "audio/pc_volume_report.hpp"

namespace ostrel {

std::optional<Json> PcVolumeReport::on_reading(float volume, bool muted) {
  ++unchanged_;
  // A volume that is not a number never equals the last one, so it is sent.
  const bool changed = !last_muted_ || *last_muted_ != muted || volume != last_volume_;
  if (!changed && unchanged_ <= 5)
    return std::nullopt;
  last_volume_ = volume;
  last_muted_ = muted;
  unchanged_ = 0;
  Json payload = Json::object();
  payload["muted"] = muted;
  payload["volume"] = static_cast<double>(volume);  // 0.4f is written 0.4000000059604645
  return payload;
}

}  // namespace ostrel
