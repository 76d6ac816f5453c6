#include "platform/host_programs.hpp"

#include "core/process_wide.hpp"

#ifdef __APPLE__
#include "platform/macos/mac_programs.hpp"
#else
#include "platform/linux/linux_programs.hpp"
#include "platform/linux/pulse_volume.hpp"
#endif

namespace ostrel {

#ifdef __APPLE__
using HostLauncher = MacLauncher;
using HostSoundPlayer = AfplaySoundPlayer;
using HostVolumeControl = OsascriptVolumeControl;
#else
using HostLauncher = LinuxLauncher;
using HostSoundPlayer = GstSoundPlayer;
using HostVolumeControl = PulseVolumeControl;
#endif

Launcher& host_launcher() {
  static ProcessWide<HostLauncher> launcher;
  return launcher.get();
}

SoundPlayer& host_sound_player() {
  static ProcessWide<HostSoundPlayer> player;
  return player.get();
}

VolumeControl& host_volume_control() {
  static ProcessWide<HostVolumeControl> control;
  return control.get();
}

}  // namespace ostrel
