#pragma once
// Error values the core passes around, and the keyed error texts ("native.key|detail") that
// the page and the devices translate.

#include <string>
#include <string_view>

namespace ostrel {

// An input/output failure. `code` is the system's error number, 0 for one made up by us.
struct IoError {
  int code = 0;
  std::string message;

  static IoError from_errno(int code);
  static IoError custom(std::string message);
  bool not_found() const;
  // "No such file or directory (os error 2)"; a made-up error is its message alone.
  std::string text() const;
};

// A failure of the application shell (window, tray, paths it resolves).
struct ShellError {
  std::string description;
  const std::string& text() const { return description; }
};

std::string format_keyed_error(std::string_view key, std::string_view detail);
std::string format_keyed_error(std::string_view key, const IoError& detail);
std::string format_keyed_error(std::string_view key, const ShellError& detail);

}  // namespace ostrel
