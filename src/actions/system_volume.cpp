/*
 * Converts between the whole percent of a VolumeControl and the 0 to 1 level used elsewhere, and
 * sends the level to the devices. Reading and setting block, so the reporting task moves its read
 * to the blocking pool before it broadcasts.
 */
#include "actions/system_volume.hpp"

#include <algorithm>
#include <cmath>

#include "core/device_link.hpp"
#include "core/json.hpp"

namespace ostrel {

Expected<VolumeReading, std::string> read_system_volume(VolumeControl& control) {
  auto raw = control.read();
  if (!raw)
    return fail(std::move(raw).error());
  // A system that reports above 100 percent is held to full volume: 150 gives 1.0, not 1.5.
  const float volume = std::clamp(raw->percent / 100.0f, 0.0f, 1.0f);
  return VolumeReading{volume, raw->muted};
}

Expected<VolumeReading, std::string> read_system_volume() {
  return read_system_volume(host_volume_control());
}

int volume_percent_for_level(float level) {
  // Tested first because std::clamp would let not-a-number through, and converting that to int is
  // undefined.
  if (std::isnan(level))
    return 0;
  // std::round rounds halves away from zero.
  return static_cast<int>(std::round(std::clamp(level, 0.0f, 1.0f) * 100.0f));
}

Status set_system_volume(VolumeControl& control, float level) {
  return control.set_percent(volume_percent_for_level(level));
}

Status set_system_volume(float level) {
  return set_system_volume(host_volume_control(), level);
}

Task<void> broadcast_master_volume(float level) {
  Json payload = Json::object();
  // Widened as it is: 0.4f is written 0.4000000059604645.
  payload["volume"] = static_cast<double>(level);
  co_await device_link().broadcast("master_volume", std::move(payload));
}

Task<void> report_master_volume() {
  auto job = [] { return read_system_volume(); };
  auto reading = co_await run_blocking(std::move(job));
  if (reading)
    co_await broadcast_master_volume(reading->volume);
}

}  // namespace ostrel
