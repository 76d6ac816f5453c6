#include "platform/linux/linux_programs.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace ostrel {

namespace {

// An absolute path can never be read as an option or (by GStreamer) as a URI.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

// A file the kernel can run itself: executable and an ELF binary or a script with "#!".
// Documents on file systems that mark everything executable are opened instead.
bool is_program(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0)
    return false;
  char head[4] = {};
  std::ifstream file(path, std::ios::binary);
  file.read(head, sizeof head);
  const std::string_view start(head, static_cast<std::size_t>(file.gcount()));
  return start ==
             "\x7F"
             "ELF" ||
         start.starts_with("#!");
}

CommandLine open_command(const std::string& path) {
  const std::string absolute = absolute_path(path);
  std::error_code ec;
  if (std::filesystem::is_regular_file(absolute, ec)) {
    if (ascii_lower(absolute).ends_with(".desktop"))
      return {"gio", {"launch", absolute}};
    if (is_program(absolute))
      return {absolute, {}};
  }
  return {"xdg-open", {absolute}};
}

}  // namespace

Status LinuxLauncher::open_link(const std::string& url) {
  // xdg-open takes no "--": the link is known to start with http:// or https://.
  if (auto started = start_detached({"xdg-open", {url}}); !started)
    return fail("Failed to open link via xdg-open: " + started.error().text());
  return {};
}

Status LinuxLauncher::open_path(const std::string& path) {
  if (auto started = start_detached(open_command(path)); !started)
    return fail("Failed to spawn process: " + started.error().text());
  return {};
}

Status LinuxLauncher::start_system_action(SystemAction action) {
  CommandLine command;
  switch (action) {
    case SystemAction::lock:
      command = {"loginctl", {"lock-session"}};
      break;
    case SystemAction::sleep:
      command = {"systemctl", {"suspend"}};
      break;
    case SystemAction::shutdown:
      command = {"systemctl", {"poweroff"}};
      break;
    case SystemAction::restart:
      command = {"systemctl", {"reboot"}};
      break;
  }
  if (auto started = start_detached(command); !started)
    return fail("System action failed: " + started.error().text());
  if (action == SystemAction::lock) {
    // Locking also puts the display to sleep, as on the Mac; without X (or xset) the
    // session is locked all the same.
    (void)start_detached({"xset", {"dpms", "force", "off"}});
  }
  return {};
}

Task<Status> LinuxLauncher::run_shortcut(std::string /*name*/) {
  co_return fail(format_keyed_error("native.appleShortcutFailed", kNoAppleShortcuts));
}

Task<ShortcutList> LinuxLauncher::list_shortcuts() {
  co_return fail(format_keyed_error("native.appleShortcutFailed", kNoAppleShortcuts));
}

Expected<void, std::string> GstSoundPlayer::play(const std::string& path) {
  auto started =
      start_detached({"gst-play-1.0", {"--no-interactive", "--quiet", absolute_path(path)}});
  if (!started)
    return fail(started.error().text());
  return {};
}

}  // namespace ostrel
