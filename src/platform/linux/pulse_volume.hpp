#pragma once
// The output volume of PulseAudio's default sink (PipeWire's pulse server too), spoken to
// directly with libpulse: each call opens its own short connection.

#include "platform/host_programs.hpp"

namespace ostrel {

class PulseVolumeControl final : public VolumeControl {
 public:
  // The loudest channel in whole percent, as the desktop's volume control shows it.
  Expected<RawVolume, std::string> read() override;
  // Scales the channels so that the loudest is at `percent`; the balance stays.
  Status set_percent(int percent) override;
};

}  // namespace ostrel
