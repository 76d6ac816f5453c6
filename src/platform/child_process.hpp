#pragma once
// Starting other programs: detached (their exit collected in the background), waited on the
// calling thread, or awaited without holding a thread. Arguments go to the program as they
// are; nothing passes through a shell unless the program is the shell.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// A program without "/" in its name is looked up on PATH at start.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};

struct ChildOutput {
  std::optional<int> exit_code;  // none when a signal ended the program
  std::string out;               // standard output, empty when not captured
  std::string err;               // standard error
};

// Bytes kept of each captured stream; the rest is read and dropped, so a chatty program
// cannot fill the companion's memory.
inline constexpr std::size_t kCaptureLimit = 64 * 1024;

// Starts the program with the companion's standard streams and returns once it runs.
Expected<void, IoError> start_detached(const CommandLine& command);

// Runs the program with the companion's standard streams and waits for its end.
Expected<std::optional<int>, IoError> run_and_wait(const CommandLine& command);

// Runs the program with empty standard input and waits, capturing standard error and, when
// `capture_out`, standard output (else it goes to /dev/null). Blocking. Once the program has
// ended, what it wrote is read and the wait is over, even when a process it left behind
// still holds the pipe.
Expected<ChildOutput, IoError> run_and_capture(const CommandLine& command, bool capture_out);

// Like run_and_capture with both streams captured, awaited on the caller's executor without
// holding a thread.
Task<Expected<ChildOutput, IoError>> run_and_capture_async(CommandLine command);

}  // namespace ostrel
