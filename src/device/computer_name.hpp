#pragma once
// The computer's name that device hellos carry. Finding it may run a command, so it is
// computed once, on first use, and kept for the life of the process (a rename shows after a
// restart).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Blocking on the first call; every call returns the same text, possibly empty.
const std::string& computer_name();
// The same text once a call to computer_name has computed it; none before, without waiting.
const std::string* known_computer_name();

// Where the name comes from: the name the user gave the computer (raw bytes), then the
// kernel's host name (raw bytes). Either gives none when it cannot be read.
struct ComputerNameSources {
  std::function<std::optional<std::string>()> user_name;
  std::function<std::optional<std::string>()> kernel_host_name;
};

// This system's sources: on macOS `scutil --get ComputerName`, elsewhere the pretty host name
// from /etc/machine-info; the kernel host name after it.
ComputerNameSources system_computer_name_sources();

// The user-given name when it is not blank after clean-up, else the cleaned kernel host name,
// else "".
std::string compute_computer_name(const ComputerNameSources& sources);

// UTF-8 with invalid sequences replaced by U+FFFD, trimmed of Unicode white space.
std::string clean_user_computer_name(std::string_view raw);
// Cut at the first NUL; "" unless valid UTF-8; every trailing ".local" removed.
std::string clean_kernel_host_name(std::string_view raw);

// The PRETTY_HOSTNAME value of a machine-info text (KEY=VALUE lines, shell-style quoting).
std::optional<std::string> parse_pretty_host_name(std::string_view machine_info);
std::optional<std::string> read_pretty_host_name(
    const std::filesystem::path& machine_info = "/etc/machine-info");

// The standard output of `scutil --get ComputerName` (found on PATH) when it exits with 0.
std::optional<std::string> scutil_computer_name();

// gethostname(); none when it fails.
std::optional<std::string> kernel_host_name();

}  // namespace ostrel
