#pragma once
// While anyone listens to the audio stream, devices follow the computer's volume: a change is
// sent on the next read, an unchanged value on every sixth.

#include <optional>

#include "core/json.hpp"

namespace ostrel {

class PcVolumeReport {
 public:
  // Nobody listens: the next reading is sent whatever it is.
  void forget() { last_muted_.reset(); }
  // The `pc_volume` payload to send for this reading, if any.
  std::optional<Json> on_reading(float volume, bool muted);

 private:
  float last_volume_ = 0;
  std::optional<bool> last_muted_;
  unsigned unchanged_ = 0;
};

}  // namespace ostrel
