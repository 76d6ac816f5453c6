#pragma once
// Runs a user's read command under the shell and captures what it prints, within a time limit.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace ostrel {

// Output past this many bytes is read and dropped: a command that floods its output cannot
// exhaust memory, and no caller looks that far.
inline constexpr std::size_t kReadCommandOutputLimit = 1 << 20;

struct ReadCommandOptions {
  std::filesystem::path shell = "/bin/sh";
  std::chrono::milliseconds time_limit = std::chrono::seconds(5);
  // Watch for the shell's exit by polling instead of a process descriptor. Used where the
  // kernel offers no process descriptors; tests force it to cover that path.
  bool poll_for_exit = false;
};

// Runs `shell -c command` with empty standard input, captured standard output and standard
// error discarded, and waits for the shell to end and its output to close; its exit status is
// not looked at. None when the shell cannot be started, or when the time limit passes first:
// then the shell itself (not what it started) is killed.
Task<std::optional<std::string>> run_read_command(std::string command,
                                                  ReadCommandOptions options = {});

}  // namespace ostrel
