#pragma once
// The applications installed for the user, as the page's application picker lists them. On
// Linux they are the desktop entries that a menu would show; a button opens one by its
// file, as it opens any `.desktop` path.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace ostrel {

struct InstalledApp {
  std::string name;
  // The desktop entry's file.
  std::string path;
  // The entry's icon: a theme icon name or a file path.
  std::optional<std::string> icon;

  // {"name", "path", "icon" when there is one}.
  OrderedJson to_json() const;
  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

// The folders whose "applications" subfolders hold desktop entries, most important first:
// the user's data folder, then the system's (XDG_DATA_HOME, XDG_DATA_DIRS).
std::vector<std::filesystem::path> desktop_data_dirs();

// The entries under <dir>/applications of each folder that a menu shows (an application,
// not hidden, not marked NoDisplay, meant for this desktop), sorted by name. An entry found
// in an earlier folder hides one with the same id in a later one, as in a menu.
std::vector<InstalledApp> list_installed_apps(const std::vector<std::filesystem::path>& data_dirs);

}  // namespace ostrel
