#pragma once
// macOS: `open`, `pmset`, `osascript`, `afplay` (looked up on PATH) and the Shortcuts tool.
// Plain POSIX code, so it is built and tested everywhere with stand-in programs.

#include <optional>
#include <string>
#include <string_view>

#include "platform/host_programs.hpp"

namespace ostrel {

// The two AppleScript lines behind "shutdown" and "restart", one argument each.
inline constexpr std::string_view kShutDownScript =
    R"(tell application "System Events" to shut down)";
inline constexpr std::string_view kRestartScript = R"(tell application "System Events" to restart)";

class MacLauncher final : public Launcher {
 public:
  explicit MacLauncher(std::string shortcuts_tool = "/usr/bin/shortcuts")
      : shortcuts_tool_(std::move(shortcuts_tool)) {}

  Status open_link(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status start_system_action(SystemAction action) override;
  Task<Status> run_shortcut(std::string name) override;
  Task<ShortcutList> list_shortcuts() override;

 private:
  std::string shortcuts_tool_;
};

class AfplaySoundPlayer final : public SoundPlayer {
 public:
  Expected<void, std::string> play(const std::string& path) override;
};

// The output volume through AppleScript ("get volume settings", "set volume output volume N").
class OsascriptVolumeControl final : public VolumeControl {
 public:
  Expected<RawVolume, std::string> read() override;
  Status set_percent(int percent) override;
};

// In the output of "get volume settings" ("output volume:50, input volume:75, ..."), the
// trimmed rest of the first comma-separated item that begins with `key`.
std::optional<std::string> volume_setting_value(std::string_view output, std::string_view key);

}  // namespace ostrel
