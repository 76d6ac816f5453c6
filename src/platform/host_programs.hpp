#pragma once
// The host's own programs behind the process actions, the sound player and the system
// volume. The actions check their inputs once for every system; these interfaces only start
// the programs, and answer with the text the user sees when that fails.

#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

enum class SystemAction { lock, sleep, shutdown, restart };

using ShortcutList = Expected<std::vector<std::string>, std::string>;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // `url` is a checked http(s) link; returns once the opener has started.
  virtual Status open_link(const std::string& url) = 0;
  // Something exists at `path`; returns once it is being opened.
  virtual Status open_path(const std::string& path) = 0;
  virtual Status start_system_action(SystemAction action) = 0;
  // `name` is trimmed and not empty. Waits for the shortcut to end.
  virtual Task<Status> run_shortcut(std::string name) = 0;
  virtual Task<ShortcutList> list_shortcuts() = 0;
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // `path` names a regular file; returns once the player has started (errors from
  // starting it as the system's text).
  virtual Expected<void, std::string> play(const std::string& path) = 0;
};

// The volume as the system states it, in percent (100 = full output volume).
struct RawVolume {
  float percent = 0;
  bool muted = false;
};

class VolumeControl {
 public:
  virtual ~VolumeControl() = default;
  // Blocking. The error says why there is no reading (for logs; callers treat it as none).
  virtual Expected<RawVolume, std::string> read() = 0;
  // Blocking; `percent` is 0 to 100. Failure texts begin with "Set volume failed".
  virtual Status set_percent(int percent) = 0;
};

// This system's implementations, created on first use and kept for the process.
Launcher& host_launcher();
SoundPlayer& host_sound_player();
VolumeControl& host_volume_control();

}  // namespace ostrel
