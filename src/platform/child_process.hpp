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

// A switch the companion gives its own toolkit or web engine through the environment.
struct EngineVariable {
  const char* name;
  const char* value;
};

// The switches for the companion's own window, a tool window painted without a GPU. Three of
// them keep the program from loading a GL driver (Mesa and its libLLVM, tens of MB).
inline constexpr EngineVariable kOwnEngineVariables[] = {
    // GDK probes GLX for its visuals when it opens a display whose visuals no GTK program has
    // cached yet (a fresh X server), and keeps the driver loaded.
    {"GDK_GL", "disable"},
    // The engine's memory monitor in the program re-reads the system's memory figures a few
    // hundred times a second; the web process checks its own memory (see the page context).
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
    // Pages reach the window in shared memory. Otherwise the program creates a GL context and
    // an EGL display only to probe for GPU buffers.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // No GPU render node for the web process: it paints in software and never opens one.
    // Named, the node is not looked up through an EGL display in the program.
    {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
    // The script engine keeps its JIT (no JSC_useJIT=0): in the interpreter a typed character
    // took up to twice as long to show, missing frames; the JIT costs the web process 25-60 MB
    // more private memory after a burst of typing (docs/platform-notes.md).
};

// Sets each of kOwnEngineVariables the user has not set; a value the user set is left as it
// is. Call at start, before any thread runs.
void set_own_engine_variables();

// The environment a child starts with: the companion's, less the variables
// set_own_engine_variables set, so a web-engine program started from a button keeps its
// usual behaviour. The pointers are the process's own strings, valid until the environment
// changes.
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
