#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_handle.hpp"

namespace ostrel {

namespace {

const ShellError kUnknownPath{"unknown path"};

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The XDG_DOWNLOAD_DIR line of user-dirs.dirs: "$HOME/..." or an absolute path.
std::filesystem::path xdg_download_dir(const std::filesystem::path& home) {
  std::filesystem::path config = env_or_empty("XDG_CONFIG_HOME");
  if (config.empty() || !config.is_absolute())
    config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0)
      continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
      return {};
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      if (rest.empty())
        return {};  // a download folder equal to home means "not set"
      if (rest.front() != '/')
        return {};
      return home / rest.substr(1);
    }
    if (!value.empty() && value.front() == '/')
      return value;
    return {};
  }
  return {};
}

}  // namespace

PathResult home_dir() {
  std::string home = env_or_empty("HOME");
  if (!home.empty())
    return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] == '\0') {
    return Unexpected(kUnknownPath);
  }
  return std::filesystem::path(found->pw_dir);
}

PathResult app_config_dir_for(std::string_view identifier) {
  std::filesystem::path base = env_or_empty("XDG_CONFIG_HOME");
  if (base.empty() || !base.is_absolute()) {
    auto home = home_dir();
    if (!home)
      return home;
    base = *home / ".config";
  }
  return base / std::string(identifier);
}

PathResult app_config_dir(const AppHandle& app) {
  return app_config_dir_for(app.identifier());
}

PathResult download_dir() {
  auto home = home_dir();
  if (!home)
    return home;
  if (auto xdg = xdg_download_dir(*home); !xdg.empty())
    return xdg;
  return *home / "Downloads";
}

}  // namespace ostrel
