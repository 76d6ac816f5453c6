/*
 * Manages the desktop entry that starts the program at login. The entry's path is worked out anew
 * for each operation, and the file itself is the only record of whether autostart is on. Enabling
 * checks the program path, creates the folder and then writes the file; querying parses the file
 * again, so changes made by the desktop or the user are respected.
 */
#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "shell/executable_install.hpp"

namespace ostrel {

namespace {

// Characters that force quoting in an Exec argument (Desktop Entry Specification).
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An unset, empty or relative variable leads to ".config" under `home`.
std::filesystem::path config_home(const std::filesystem::path& home) {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path config = value ? value : "";
  // The XDG rules ignore a relative value.
  if (config.empty() || !config.is_absolute())
    config = home / ".config";
  return config;
}

// Converts ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// The path `/opt/my $app` becomes `"/opt/my \\$app"`: the space forces the quotes, and the dollar
// sign gets two backslashes, which string unescaping reduces to the one that quoting needs. A
// single backslash turns into four for the same reason. `50%` becomes `50%%` without quotes, and
// an empty argument becomes `""`.
Expected<std::string, std::string> quote_exec_argument(std::string_view argument) {
  std::string quoted;
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (c == '\n' || c == '\r' || c == '\0')
      return fail("A start-at-login command cannot hold a line break");
    if (kReserved.find(c) != std::string_view::npos)
      needs_quotes = true;
    // Inside quotes these four take a backslash; the value's own string escaping then
    // doubles every backslash.
    if (c == '"' || c == '`' || c == '$')
      quoted += "\\\\";
    if (c == '\\')
      quoted += "\\\\\\";
    // A lone "%" would be a field code.
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  if (needs_quotes)
    return "\"" + quoted + "\"";
  return quoted;
}

std::string autostart_entry_text(const AutostartSettings& settings,
                                 const std::filesystem::path& executable) {
  // The caller checked the program path already; an unquotable one never gets here.
  const std::string command = quote_exec_argument(executable.string()).value_or(std::string());
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << settings.display_name << "\n"
       << "Comment=" << settings.comment << "\n"
       << "Exec=" << command << " --hidden\n"
       << "Terminal=false\n"
       << "NoDisplay=true\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

Autostart::Autostart(AutostartSettings settings) : settings_(std::move(settings)) {}

Expected<std::filesystem::path, std::string> Autostart::entry_path() const {
  auto home = home_dir();
  if (!home)
    return fail("Cannot find the home folder: " + home.error().text());
  return config_home(*home) / "autostart" / (settings_.name + ".desktop");
}

// The first disabling line decides. A file with neither key, even an empty one, counts as enabled.
Expected<bool, std::string> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path)
    return fail(path.error());
  std::ifstream in(*path);
  if (!in) {
    std::error_code ec;
    // Only a file that is certainly absent means "off"; one that exists but cannot be opened, or
    // whose existence cannot be determined, is an error.
    if (!std::filesystem::exists(*path, ec) && !ec)
      return false;
    return fail("Cannot read " + path->string());
  }
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Other groups, such as desktop actions, may hold keys of the same name, so only lines under
      // this header count.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group)
      continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    std::string key = line.substr(0, equals);
    // `Hidden = True` is read as key "Hidden" and value "true": the value is compared without
    // regard to case, the key exactly.
    std::string value = lower(line.substr(equals + 1));
    while (!key.empty() && key.back() == ' ')
      key.pop_back();
    while (!value.empty() && value.front() == ' ')
      value.erase(value.begin());
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return false;
    }
  }
  return true;
}

Status Autostart::enable() const {
  auto path = entry_path();
  if (!path)
    return fail(path.error());
  std::filesystem::path executable = settings_.executable;
  if (executable.empty()) {
    auto own = current_executable_path();
    if (!own)
      return fail(own.error());
    executable = std::move(*own);
  }
  // Checked before anything touches the disk, so a refused path leaves no folder or file behind,
  // and autostart_entry_text can rely on quoting to succeed.
  if (auto checked = quote_exec_argument(executable.string()); !checked)
    return fail(checked.error());
  if (auto made = create_dirs(path->parent_path()); !made)
    return fail("Cannot create " + path->parent_path().string() + ": " + made.error().text());
  if (auto written = write_file_staged(*path, autostart_entry_text(settings_, executable));
      !written) {
    return fail("Cannot write " + path->string() + ": " + written.error().error.text());
  }
  return {};
}

Status Autostart::disable() const {
  auto path = entry_path();
  if (!path)
    return fail(path.error());
  std::error_code ec;
  // Removing a file that does not exist sets no error code, which is why a repeated disable
  // succeeds.
  std::filesystem::remove(*path, ec);
  if (ec)
    return fail("Cannot remove " + path->string() + ": " + ec.message());
  return {};
}

}  // namespace ostrel
