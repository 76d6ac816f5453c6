#pragma once
// Events whose payload is the whole state, such as the list of connected devices: the page
// replaces what it shows with each one, so while one still waits for the main loop a newer
// one takes its place instead of queueing behind it. A burst of connections then costs the
// page one list, not one per device.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel {

class LatestPageEvents {
 public:
  static bool is_whole_state(std::string_view event);

  // Keeps the payload as the newest of its event; true when no delivery waits for it yet
  // (the caller posts one), false when the waiting one will carry it.
  bool keep(std::string_view event, std::string payload);
  // The newest payload of the event, taken by its delivery.
  std::string take(std::string_view event);

 private:
  std::mutex lock_;
  std::map<std::string, std::string, std::less<>> waiting_;
};

}  // namespace ostrel
