#pragma once
// Linux: links, files and applications through xdg-open (a .desktop file through
// `gio launch`, a program run directly), system actions through logind and systemd, sounds
// through GStreamer's player. Programs are looked up on PATH.

#include "platform/host_programs.hpp"

namespace ostrel {

class LinuxLauncher final : public Launcher {
 public:
  Status open_link(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status start_system_action(SystemAction action) override;
  Task<Status> run_shortcut(std::string name) override;
  Task<ShortcutList> list_shortcuts() override;
};

class GstSoundPlayer final : public SoundPlayer {
 public:
  Expected<void, std::string> play(const std::string& path) override;
};

// The detail of the Apple Shortcut failures here.
inline constexpr std::string_view kNoAppleShortcuts = "Apple Shortcuts are only available on macOS";

}  // namespace ostrel
