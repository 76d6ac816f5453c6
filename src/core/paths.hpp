#pragma once
#include <filesystem>
#include <string_view>

#include "core/errors.hpp"
#include "core/expected.hpp"

namespace ostrel {

class AppHandle;

using PathResult = Expected<std::filesystem::path, ShellError>;

// HOME when set and not empty, else the user database's home folder.
PathResult home_dir();

// The per-user configuration directory: $XDG_CONFIG_HOME (or ~/.config) joined with the
// bundle identifier. Neither created nor checked.
PathResult app_config_dir(const AppHandle& app);
PathResult app_config_dir_for(std::string_view identifier);

// The user's downloads folder: the XDG download directory, else ~/Downloads.
PathResult download_dir();

}  // namespace ostrel
