#pragma once
// Starting other programs: detached (their exit collected in the background), waited on the
// calling thread, or awaited without holding a thread. Arguments go to the program as they
// are; nothing passes through a shell unless the program is the shell. Every child gets only
// descriptors 0 to 2 and the default signal set-up, whatever the companion has open.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// Switches (set to "1") the companion gives its own web engine only; its children start
// without them, so a web-engine program started from a button keeps its usual behaviour.
inline constexpr const char* kOwnEngineVariables[] = {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"};

// The environment a child starts with: the companion's, less kOwnEngineVariables. The
// pointers are the process's own strings, valid until the environment changes.
std::vector<char*> child_environment();

// A program without "/" in its name is looked up on PATH at start.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};

struct ChildOutput {
  std::optional<int> exit_code;  // none when a signal ended the program
  std::string out;               // standard output, empty when not captured
  std::string err;               // standard error, empty when not captured
  bool timed_out = false;        // the time limit passed first and the program was killed
};

// Bytes kept of each captured stream by default; the rest is read and dropped, so a chatty
// program cannot fill the companion's memory.
inline constexpr std::size_t kCaptureLimit = 64 * 1024;

struct CaptureOptions {
  bool capture_out = true;  // else standard output goes to /dev/null
  bool capture_err = true;  // else standard error goes to /dev/null
  std::size_t limit = kCaptureLimit;
  // Also wait until the captured streams close (a process the program left behind may keep
  // them open); by default the wait ends with the program, after taking what it wrote.
  bool until_output_closes = false;
  // Past it the program itself (not what it started) is killed and `timed_out` set.
  std::optional<std::chrono::milliseconds> time_limit;
  // Notice the program's end by polling instead of a process descriptor. Used where the
  // kernel has none; tests force it to cover that path.
  bool poll_for_exit = false;
};

// Starts the program with the companion's standard streams and returns once it runs; its exit
// is collected on the runtime without holding a thread.
Expected<void, IoError> start_detached(const CommandLine& command);

// Runs the program with the companion's standard streams and waits for its end. Blocking.
Expected<std::optional<int>, IoError> run_and_wait(const CommandLine& command);

// Runs the program with empty standard input and awaits its end on the caller's executor
// without holding a thread.
Task<Expected<ChildOutput, IoError>> run_and_capture_async(CommandLine command,
                                                           CaptureOptions options = {});

// The same for blocking callers (never a runtime worker): standard error captured, standard
// output when `capture_out`.
Expected<ChildOutput, IoError> run_and_capture(const CommandLine& command, bool capture_out);

}  // namespace ostrel
