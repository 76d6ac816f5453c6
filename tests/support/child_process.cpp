#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace ostrel::testing {

namespace {

void check(int result, const char* what) {
  if (result != 0)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(result));
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) {
  int out[2];
  int in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.keep_stdin_open && ::pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  check(::posix_spawn_file_actions_init(&actions), "file actions");
  if (options.keep_stdin_open)
    check(::posix_spawn_file_actions_adddup2(&actions, in[0], 0), "dup2 stdin");
  else
    check(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
  check(::posix_spawn_file_actions_adddup2(&actions, out[1], 1), "dup2 stdout");
  if (options.merge_stderr)
    check(::posix_spawn_file_actions_adddup2(&actions, out[1], 2), "dup2 stderr");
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
  ::close(out[1]);
  if (in[0] >= 0)
    ::close(in[0]);
  stdout_fd_ = out[0];
  stdin_fd_ = in[1];
  check(spawned, ("spawn " + options.argv[0]).c_str());
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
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
  for (;;) {
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return rest;
    rest.append(chunk, static_cast<std::size_t>(got));
  }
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
