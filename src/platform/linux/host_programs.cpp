#include "platform/host_programs.hpp"

#include "core/process_wide.hpp"
#include "platform/linux/linux_programs.hpp"
#include "platform/linux/mpris_reader.hpp"
#include "platform/linux/pulse_volume.hpp"

namespace ostrel {

Launcher& host_launcher() {
  static ProcessWide<LinuxLauncher> launcher;
  return launcher.get();
}

SoundPlayer& host_sound_player() {
  static ProcessWide<GstSoundPlayer> player;
  return player.get();
}

VolumeControl& host_volume_control() {
  static ProcessWide<PulseVolumeControl> control;
  return control.get();
}

NowPlayingSource& host_now_playing() {
  static ProcessWide<MprisReader> reader;
  return reader.get();
}

}  // namespace ostrel
