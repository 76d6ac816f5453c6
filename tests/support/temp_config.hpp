#pragma once
// A test's own HOME and XDG_CONFIG_HOME in a fresh temporary folder, removed afterwards.

#include <filesystem>
#include <string>

namespace ostrel::testing {

class TempConfig {
 public:
  TempConfig();
  ~TempConfig();
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the companion's files live: $XDG_CONFIG_HOME/com.nordwyn.ostrel.app.
  std::filesystem::path config_dir() const;
  std::filesystem::path file(const std::string& name) const { return config_dir() / name; }

  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // Leaves HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR as this set them when it goes: for a
  // server that runs on for the rest of the process, whose threads read them at any time
  // (writing the environment while another thread reads it is a data race).
  void keep_environment() { keep_environment_ = true; }

 private:
  std::filesystem::path root_;
  std::string saved_home_;
  std::string saved_config_;
  bool had_home_ = false;
  bool had_config_ = false;
  std::string saved_runtime_;
  bool had_runtime_ = false;
  bool keep_environment_ = false;
};

}  // namespace ostrel::testing
