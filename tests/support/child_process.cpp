#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/unique_fd.hpp"

extern char** environ;

namespace ostrel::testing {

namespace {

void check(int result, const char* what) {
  if (result != 0)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(result));
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) : grace_before_kill_(options.grace_before_kill) {
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
  if (!options.discard_output && ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.keep_stdin_open && ::pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  check(::posix_spawn_file_actions_init(&actions), "file actions");
  if (options.keep_stdin_open)
    check(::posix_spawn_file_actions_adddup2(&actions, in[0], 0), "dup2 stdin");
  else
    check(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
  if (options.discard_output) {
    check(::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0), "stdout");
    check(::posix_spawn_file_actions_adddup2(&actions, 1, 2), "stderr");
  } else {
    check(::posix_spawn_file_actions_adddup2(&actions, out[1], 1), "dup2 stdout");
    if (options.merge_stderr)
      check(::posix_spawn_file_actions_adddup2(&actions, out[1], 2), "dup2 stderr");
  }
  // Descriptors opened without close-on-exec (Asio's sockets are) stay here: a child holding
  // a test's connection would keep it open after the test closed it.
  check(::posix_spawn_file_actions_addclosefrom_np(&actions, 3), "closefrom");
  if (!options.working_directory.empty()) {
    check(::posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str()),
          "chdir");
  }

  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos)
      environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.environment)
    environment[name] = value;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : environment)
    env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& argument : options.argv)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (out[1] >= 0)
    ::close(out[1]);
  if (in[0] >= 0)
    ::close(in[0]);
  stdout_fd_ = out[0];
  stdin_fd_ = in[1];
  check(spawned, ("spawn " + options.argv[0]).c_str());
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    if (grace_before_kill_.count() > 0) {
      terminate(grace_before_kill_);
    } else {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  if (stdout_fd_ >= 0)
    ::close(stdout_fd_);
  if (stdin_fd_ >= 0)
    ::close(stdin_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::seconds patience) {
  for (;;) {
    const auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (stdout_fd_ < 0)
      return std::nullopt;
    pollfd watched{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(patience.count() * 1000));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    if (got <= 0)
      return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string ChildProcess::read_rest() {
  std::string rest = std::move(buffered_);
  buffered_.clear();
  char chunk[4096];
  while (stdout_fd_ >= 0) {
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return rest;
    rest.append(chunk, static_cast<std::size_t>(got));
  }
  return rest;
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0)
    ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::kill(int signal_number) {
  ::kill(pid_, signal_number);
}

int ChildProcess::wait() {
  if (status_)
    return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (status_)
    return *status_;
  ::kill(pid_, SIGTERM);
  // The process's descriptor becomes readable when it ends: wait for that, not in steps.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  pollfd watched{ended.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int ready = 0;
  while (ended.valid()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR)
      break;
  }
  if (ready <= 0)
    ::kill(pid_, SIGKILL);
  return wait();
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
  ChildOptions options;
  options.argv = argv;
  options.merge_stderr = true;
  ChildProcess child(std::move(options));
  std::string text = child.read_rest();
  if (output)
    *output = std::move(text);
  return child.wait();
}

}  // namespace ostrel::testing
