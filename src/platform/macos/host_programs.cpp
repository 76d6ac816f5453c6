#include "platform/host_programs.hpp"

#include "core/process_wide.hpp"
#include "platform/macos/mac_programs.hpp"
#include "platform/macos/osascript_now_playing.hpp"

namespace ostrel {

Launcher& host_launcher() {
  static ProcessWide<MacLauncher> launcher;
  return launcher.get();
}

SoundPlayer& host_sound_player() {
  static ProcessWide<AfplaySoundPlayer> player;
  return player.get();
}

VolumeControl& host_volume_control() {
  static ProcessWide<OsascriptVolumeControl> control;
  return control.get();
}

NowPlayingSource& host_now_playing() {
  static ProcessWide<OsascriptNowPlaying> reader;
  return reader.get();
}

}  // namespace ostrel
