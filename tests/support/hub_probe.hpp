#pragma once
// Installs a fresh hub sender and listens to it, so a test sees what every device would get.

#include <string>
#include <vector>

#include "device/broadcast_hub.hpp"

namespace ostrel::testing {

class HubProbe {
 public:
  HubProbe();
  // Every text broadcast since the last call (lag indications are failures).
  std::vector<std::string> take();

 private:
  BroadcastSender sender_;
  BroadcastReceiver receiver_;
};

}  // namespace ostrel::testing
