#include "support/xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <utility>

namespace ostrel::testing {

namespace {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// Other programs on this machine run X servers too, some of them with their lock files in a
// /tmp of their own; a number is free only when no lock, no socket file and no abstract
// socket uses it.
bool display_in_use(int number) {
  const std::string n = std::to_string(number);
  if (::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 ||
      ::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0)
    return true;
  std::ifstream sockets("/proc/net/unix");
  const std::string abstract = "@/tmp/.X11-unix/X" + n;
  std::string line;
  while (std::getline(sockets, line)) {
    if (line.size() >= abstract.size() &&
        line.compare(line.size() - abstract.size(), abstract.size(), abstract) == 0)
      return true;
  }
  return false;
}

// Starts Xvfb on the display number; the pid and whether it came up.
std::pair<pid_t, bool> start_xvfb(int number, const std::vector<std::string>& extra_args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return {-1, false};
  // Only the write end goes to Xvfb, which writes the number there once it is ready.
  ::fcntl(fds[1], F_SETFD, 0);

  std::vector<std::string> args = {"Xvfb",       ":" + std::to_string(number),
                                   "-displayfd", std::to_string(fds[1]),
                                   "-nolisten",  "tcp",
                                   "-screen",    "0",
                                   "640x480x24", "-noreset"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string program = find_program("Xvfb");
  if (program.empty()) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {-1, false};
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here. The server goes when this process goes, even when
    // it crashes before its destructors run.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
      ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {-1, false};
  }

  std::string written;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fds[0], POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0)
      continue;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n')
      break;  // end of file: the server gave up (display taken after all)
    written.push_back(c);
  }
  ::close(fds[0]);
  return {pid, written == std::to_string(number)};
}

}  // namespace

XvfbServer::XvfbServer(const std::vector<std::string>& extra_args) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> numbers(1000, 29999);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int number = numbers(random);
    if (display_in_use(number))
      continue;
    auto [pid, ready] = start_xvfb(number, extra_args);
    if (ready) {
      pid_ = pid;
      display_ = ":" + std::to_string(number);
      return;
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR))
      return;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ScopedDisplayEnv::ScopedDisplayEnv(const char* display) {
  if (const char* current = std::getenv("DISPLAY")) {
    saved_ = current;
    had_ = true;
  }
  if (display != nullptr)
    ::setenv("DISPLAY", display, 1);
  else
    ::unsetenv("DISPLAY");
}

ScopedDisplayEnv::~ScopedDisplayEnv() {
  if (had_)
    ::setenv("DISPLAY", saved_.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace ostrel::testing
