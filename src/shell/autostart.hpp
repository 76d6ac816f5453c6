#pragma once
// Start at login: an XDG autostart entry "$XDG_CONFIG_HOME/autostart/<name>.desktop"
// (default ~/.config/autostart) that starts the program with "--hidden".

#include <filesystem>
#include <string>

#include "core/expected.hpp"
#include "core/product.hpp"

namespace ostrel {

struct AutostartSettings {
  // The entry's file name without ".desktop"; the bundle identifier keeps the development
  // flavour's entry apart from the release's.
  std::string name;
  std::string display_name{kDisplayName};
  std::string comment{kProductDescription};
  // The program the entry starts; empty: the running program's own file.
  std::filesystem::path executable;
};

class Autostart {
 public:
  explicit Autostart(AutostartSettings settings);

  // The entry's path, from the environment at the time of the call.
  Expected<std::filesystem::path, std::string> entry_path() const;

  // True when our entry exists and the desktop has not been told to skip it
  // ("Hidden=true" or "X-GNOME-Autostart-enabled=false").
  Expected<bool, std::string> is_enabled() const;
  // Writes (or rewrites, with the current program path) the entry.
  Status enable() const;
  // Removes the entry; success when there is none.
  Status disable() const;

 private:
  AutostartSettings settings_;
};

// The entry's whole text for `executable`.
std::string autostart_entry_text(const AutostartSettings& settings,
                                 const std::filesystem::path& executable);

// One argument of an Exec line, quoted and escaped as the Desktop Entry Specification says.
Expected<std::string, std::string> quote_exec_argument(std::string_view argument);

}  // namespace ostrel
