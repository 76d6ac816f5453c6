#include "platform/macos/mac_programs.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kShortcutFailed = "native.appleShortcutFailed";

// The first line of the tool's error output, trimmed and cut to 200 characters.
std::string first_error_line(std::string_view err) {
  const std::string text = utf8_lossy(err);
  std::string_view line = trim_white_space(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  return std::string(first_chars(line, 200));
}

}  // namespace

Status MacLauncher::open_link(const std::string& url) {
  if (auto started = start_detached({"open", {"--", url}}); !started)
    return fail("Failed to open link via macOS open: " + started.error().text());
  return {};
}

Status MacLauncher::open_path(const std::string& path) {
  if (auto started = start_detached({"open", {"--", path}}); !started)
    return fail("Failed to spawn macOS process: " + started.error().text());
  return {};
}

Status MacLauncher::start_system_action(SystemAction action) {
  CommandLine command;
  switch (action) {
    case SystemAction::lock:
      command = {"pmset", {"displaysleepnow"}};
      break;
    case SystemAction::sleep:
      command = {"pmset", {"sleepnow"}};
      break;
    case SystemAction::shutdown:
      command = {"osascript", {"-e", std::string(kShutDownScript)}};
      break;
    case SystemAction::restart:
      command = {"osascript", {"-e", std::string(kRestartScript)}};
      break;
  }
  if (auto started = start_detached(command); !started)
    return fail("System action failed: " + started.error().text());
  return {};
}

Task<Status> MacLauncher::run_shortcut(std::string name) {
  CommandLine command{shortcuts_tool_, {"run", std::move(name)}};
  auto ran = co_await run_and_capture_async(std::move(command));
  if (!ran)
    co_return fail(format_keyed_error(kShortcutFailed, ran.error()));
  if (ran->exit_code == 0)
    co_return Status();
  co_return fail(format_keyed_error(kShortcutFailed, first_error_line(ran->err)));
}

Task<ShortcutList> MacLauncher::list_shortcuts() {
  CommandLine command{shortcuts_tool_, {"list"}};
  auto ran = co_await run_and_capture_async(std::move(command));
  if (!ran)
    co_return fail(format_keyed_error(kShortcutFailed, ran.error()));
  if (ran->exit_code != 0) {
    const std::string err = utf8_lossy(ran->err);
    co_return fail(format_keyed_error(kShortcutFailed, trim_white_space(err)));
  }
  const std::string out = utf8_lossy(ran->out);
  std::vector<std::string> names;
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto name = trim_white_space(rest.substr(0, end));
    if (!name.empty())
      names.emplace_back(name);
    rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
  }
  co_return names;
}

Expected<void, std::string> AfplaySoundPlayer::play(const std::string& path) {
  // afplay takes no "--": a relative path that starts with "-" would read as an option.
  const std::string file = path.starts_with('-') ? "./" + path : path;
  if (auto started = start_detached({"afplay", {file}}); !started)
    return fail(started.error().text());
  return {};
}

Expected<RawVolume, std::string> OsascriptVolumeControl::read() {
  // The exit status is not looked at: the printed settings decide.
  auto ran = run_and_capture({"osascript", {"-e", "get volume settings"}}, true);
  if (!ran)
    return fail("osascript: " + ran.error().text());
  const std::string out = utf8_lossy(ran->out);
  const auto volume = volume_setting_value(out, "output volume:");
  if (!volume)
    return fail("no output volume in: " + out);
  const auto percent = parse_f32(*volume);
  if (!percent || std::isnan(*percent))
    return fail("output volume is not a number: " + *volume);
  return RawVolume{*percent, volume_setting_value(out, "output muted:") == "true"};
}

Status OsascriptVolumeControl::set_percent(int percent) {
  auto ran =
      run_and_wait({"osascript", {"-e", "set volume output volume " + std::to_string(percent)}});
  if (!ran)
    return fail("Set volume failed: " + ran.error().text());
  if (*ran != 0)
    return fail("Set volume failed");
  return {};
}

std::optional<std::string> volume_setting_value(std::string_view output, std::string_view key) {
  while (true) {
    const auto comma = output.find(',');
    const auto item = trim_white_space(output.substr(0, comma));
    if (item.starts_with(key))
      return std::string(trim_white_space(item.substr(key.size())));
    if (comma == output.npos)
      return std::nullopt;
    output.remove_prefix(comma + 1);
  }
}

}  // namespace ostrel
