#include "actions/unsaved_press_log.hpp"

#include "core/log.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

namespace {

UnsavedPressLog& unsaved_press_log() {
  static ProcessWide<UnsavedPressLog> log;
  return log.get();
}

// The id as a device sent it, fit for one log line: control characters become "?", and a
// long one is cut (on a character boundary) with "…".
std::string printable_id(std::string_view id) {
  constexpr std::size_t kMaxBytes = 80;
  std::string shown;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (shown.size() > kMaxBytes) {
    std::size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
      --cut;
    shown.resize(cut);
    shown += "…";
  }
  return shown;
}

std::string dropped_press_line(DroppedPress why, std::string_view device,
                               std::string_view button_id) {
  std::string line = why == DroppedPress::not_saved ? "press of a button that is not saved: "
                                                    : "press that differs from the saved button: ";
  line += printable_id(button_id);
  line += " (device ";
  line += device;
  line += ')';
  return line;
}

}  // namespace

bool UnsavedPressLog::due(std::string_view device, Clock::time_point now) {
  std::lock_guard guard(lock_);
  // Devices quiet for a minute are forgotten, so the map holds only the last minute's. The
  // sweep runs once a second, not at every drop: a flood of drops from many devices would
  // otherwise walk the whole map each time.
  if (now - last_sweep_ >= kSweepEvery) {
    std::erase_if(last_line_, [now](const auto& entry) { return now - entry.second >= kQuiet; });
    last_sweep_ = now;
  }
  if (const auto found = last_line_.find(device); found != last_line_.end()) {
    if (now - found->second < kQuiet)
      return false;
    found->second = now;
    return true;
  }
  last_line_.emplace(std::string(device), now);
  return true;
}

void log_unsaved_press(DroppedPress why, std::string_view device, std::string_view button_id) {
  if (!unsaved_press_log().due(device, UnsavedPressLog::Clock::now()))
    return;
  write_log("warn", "press", dropped_press_line(why, device, button_id));
}

}  // namespace ostrel
