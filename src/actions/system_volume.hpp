#pragma once
// The computer's output volume: read on request, set by the "set_volume" button action, and
// told to every device as `master_volume`.

#include <string>

#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "platform/host_programs.hpp"

namespace ostrel {

struct VolumeReading {
  float volume;  // 0 to 1, 1 being the system's full output volume
  bool muted;
};

// Blocking. No reading (the error says why, for logs) when the system gives none.
Expected<VolumeReading, std::string> read_system_volume();
Expected<VolumeReading, std::string> read_system_volume(VolumeControl& control);

// Blocking. The level is held to 0..1 and set in whole percent, halves away from zero.
Status set_system_volume(float level);
Status set_system_volume(VolumeControl& control, float level);

// The whole percent a level sets (0 to 100); not-a-number sets 0.
int volume_percent_for_level(float level);

// Every device learns the volume: `master_volume` with {"volume": level}.
Task<void> broadcast_master_volume(float level);

// Reads the volume on the blocking pool and broadcasts it; sends nothing without a reading.
Task<void> report_master_volume();

}  // namespace ostrel
