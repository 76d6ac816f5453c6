#include "support/desktop_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ostrel::testing {

namespace {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    rest = colon == rest.npos ? std::string_view() : rest.substr(colon + 1);
  }
  throw std::runtime_error(name + " is not installed");
}

std::string replace_fd(std::string argument, int fd) {
  const auto at = argument.find("{fd}");
  if (at != std::string::npos)
    argument.replace(at, 4, std::to_string(fd));
  return argument;
}

}  // namespace

ReportingChild::ReportingChild(const std::string& program, std::vector<std::string> arguments) {
  const std::string executable = find_program(program);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const int dev_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Everything the child needs is prepared here: between fork and exec only plain system
  // calls are safe in a process with threads.
  std::vector<std::string> texts{executable};
  for (auto& argument : arguments)
    texts.push_back(replace_fd(std::move(argument), fds[1]));
  std::vector<char*> argv;
  for (auto& text : texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::fcntl(fds[1], F_SETFD, 0);
    if (dev_null >= 0) {
      ::dup2(dev_null, STDOUT_FILENO);
      ::dup2(dev_null, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (dev_null >= 0)
    ::close(dev_null);
  if (pid_ < 0) {
    ::close(fds[0]);
    throw std::runtime_error("fork failed");
  }
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    report_.push_back(c);
  ::close(fds[0]);
  if (report_.empty()) {
    stop();
    throw std::runtime_error(program + " did not start");
  }
}

ReportingChild::~ReportingChild() {
  stop();
}

void ReportingChild::stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

PrivateXServer::PrivateXServer(std::vector<std::string> extra_arguments)
    : child_("Xvfb",
             [&] {
               std::vector<std::string> arguments{"-displayfd", "{fd}",      "-screen", "0",
                                                  "640x480x24", "-nolisten", "tcp"};
               arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
               return arguments;
             }()),
      display_(":" + child_.report()) {}

PrivateSessionBus::PrivateSessionBus()
    : child_("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address={fd}"}) {}

std::string dead_display() {
  for (int number = 900; number < 1000; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (!std::filesystem::exists(lock) && !std::filesystem::exists(socket))
      return ":" + std::to_string(number);
  }
  throw std::runtime_error("no free display number");
}

}  // namespace ostrel::testing
