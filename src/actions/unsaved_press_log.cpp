#include "actions/unsaved_press_log.hpp"

#include "core/log.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

namespace {

UnsavedPressLog& unsaved_press_log() {
  static ProcessWide<UnsavedPressLog> log;
  return log.get();
}

// An id or a reader's error (which may quote what the device sent), fit for one log line:
// control characters become "?", and a long one is cut (on a character boundary) with "…".
std::string printable(std::string_view text, std::size_t max_bytes) {
  std::string shown;
  for (const char c : text.substr(0, max_bytes + 4)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (shown.size() > max_bytes) {
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
      --cut;
    shown.resize(cut);
    shown += "…";
  }
  return shown;
}

std::string dropped_press_line(DroppedPress why, std::string_view device,
                               std::string_view subject) {
  std::string line;
  switch (why) {
    case DroppedPress::unreadable:
      line = "press that cannot be read: " + printable(subject, 200);
      break;
    case DroppedPress::not_saved:
      line = "press of a button that is not saved: " + printable(subject, 80);
      break;
    case DroppedPress::differs_from_saved:
      line = "press that differs from the saved button: " + printable(subject, 80);
      break;
  }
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

void log_dropped_press(DroppedPress why, std::string_view device, std::string_view subject) {
  if (!unsaved_press_log().due(device, UnsavedPressLog::Clock::now()))
    return;
  write_log("warn", "press", dropped_press_line(why, device, subject));
}

}  // namespace ostrel
