#include "support/temp_config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/app_handle.hpp"

namespace ostrel::testing {

namespace {
void restore(const char* name, bool had, const std::string& value) {
  if (had) {
    ::setenv(name, value.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}
}  // namespace

TempConfig::TempConfig() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  if (const char* home = std::getenv("HOME")) {
    had_home_ = true;
    saved_home_ = home;
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
    had_config_ = true;
    saved_config_ = config;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    had_runtime_ = true;
    saved_runtime_ = runtime;
  }
  std::filesystem::create_directories(root_ / "home");
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  // Per-user runtime files (the single-instance lock) stay private to the test too.
  std::filesystem::create_directories(root_ / "runtime");
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
}

TempConfig::~TempConfig() {
  if (!keep_environment_) {
    restore("HOME", had_home_, saved_home_);
    restore("XDG_CONFIG_HOME", had_config_, saved_config_);
    restore("XDG_RUNTIME_DIR", had_runtime_, saved_runtime_);
  }
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempConfig::config_dir() const {
  return root_ / "config" / std::string(kBundleIdentifier);
}

void TempConfig::write(const std::string& name, const std::string& content) const {
  std::filesystem::create_directories(config_dir());
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempConfig::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempConfig::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}

}  // namespace ostrel::testing
