#pragma once
// A real child process for tests and benches: started with posix_spawn (safe in a threaded
// test) with only the three standard descriptors, its standard output read line by line, its
// exit status collected. Killed if still running when the object goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct ChildOptions {
  std::vector<std::string> argv;                   // argv[0] is looked up on PATH
  std::filesystem::path working_directory;         // empty: the test's own
  std::map<std::string, std::string> environment;  // added to (or replacing in) the test's
  bool keep_stdin_open = false;                    // else standard input is /dev/null
  bool merge_stderr = false;  // standard error into the same pipe as standard output
  // Standard output and error to /dev/null: a long-running program whose lines nobody reads
  // would otherwise stop once the pipe is full.
  bool discard_output = false;
  // When the object goes while the child runs: SIGTERM, and SIGKILL only if it has not ended
  // within this long (0: SIGKILL at once).
  std::chrono::milliseconds grace_before_kill{0};
};

class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output without its line feed; none at the end of the output,
  // or when nothing came for `patience` (a guard against hanging, not a timing check).
  std::optional<std::string> read_line(std::chrono::seconds patience = std::chrono::seconds(30));
  // Everything still to come on standard output.
  std::string read_rest();
  void close_stdin();
  void kill(int signal_number);
  // The exit status, or 128 + the signal that ended it.
  int wait();
  // SIGTERM, then SIGKILL if the child has not ended within `grace`; as wait().
  int terminate(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::string buffered_;
  std::optional<int> status_;
  std::chrono::milliseconds grace_before_kill_;
};

// Runs a command to its end; its standard output and error go to `output`.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace ostrel::testing
