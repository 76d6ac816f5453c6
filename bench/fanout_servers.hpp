#pragma once
// The fan-out benches' servers under test: a child process speaking the line protocol of
// bench/fanout_server.cpp ("port P" once listening; "quit" on standard input), and the CPU
// figures read from /proc, and the disk's own share of a layout change.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "fanout_fleet.hpp"

extern char** environ;

namespace fanout {

struct ProcessFigures {
  double cpu_seconds = 0;  // user + system, all threads
};

inline ProcessFigures process_figures(pid_t pid) {
  ProcessFigures figures;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14)
      utime = std::stoull(field);
    if (i == 15)
      stime = std::stoull(field);
  }
  figures.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return figures;
}

inline double self_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A server under test: a child with its standard input and output on pipes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& command) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string shell_command = "exec " + command;
    const char* argv[] = {"/bin/sh", "-c", shell_command.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start " + command);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
    const std::string first = read_line();
    if (first.rfind("port ", 0) != 0)
      throw std::runtime_error(command + " did not start: " + first);
    port_ = static_cast<std::uint16_t>(std::stoi(first.substr(5)));
  }
  ~ServerProcess() {
    std::fputs("quit\n", in_);
    std::fflush(in_);
    std::fclose(in_);
    std::fclose(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string command(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
    return read_line();
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  std::string read_line() {
    char line[256];
    if (!std::fgets(line, sizeof line, out_))
      return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text;
  }
  pid_t pid_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::uint16_t port_ = 0;
};

// The disk's own share of a layout change, right after a server's changes: a 7 KB staging
// file written, flushed and renamed over the target, as every server here saves, 20 ms apart.
// Trigger to arrival cannot be lower than this.
inline std::pair<double, double> staged_save_floor(int saves) {
  const std::string dir = "/tmp/ostrel-fanout-disk-" + std::to_string(getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string staging = dir + "/layout.json.tmp";
  const std::string target = dir + "/layout.json";
  const std::string text(7 * 1024, 'x');
  Histogram latency;
  for (int i = 0; i < saves; ++i) {
    const std::int64_t start = monotonic_ns();
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      break;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !flushed || ::rename(staging.c_str(), target.c_str()) != 0)
      break;
    latency.add(monotonic_ns() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::remove(target.c_str());
  ::rmdir(dir.c_str());
  return {latency.percentile(0.50), latency.percentile(0.99)};
}

}  // namespace fanout
