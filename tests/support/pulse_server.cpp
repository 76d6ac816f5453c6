#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/child_process.hpp"

extern char** environ;

namespace ostrel::testing {

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This process's environment with the server's own places in it.
std::vector<std::string> server_environment(const std::filesystem::path& dir) {
  const std::vector<std::string> replaced = {
      "HOME=", "XDG_RUNTIME_DIR=", "PULSE_RUNTIME_PATH=", "PULSE_SERVER=", "XDG_CONFIG_HOME="};
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view item(*entry);
    bool drop = false;
    for (const auto& prefix : replaced)
      drop = drop || item.starts_with(prefix);
    if (!drop)
      env.emplace_back(item);
  }
  env.push_back("HOME=" + dir.string());
  env.push_back("XDG_RUNTIME_DIR=" + dir.string());
  env.push_back("PULSE_RUNTIME_PATH=" + dir.string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
  return env;
}

}  // namespace

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    dirs.remove_prefix(colon == dirs.npos ? dirs.size() : colon + 1);
  }
  throw std::runtime_error(program + " is not on PATH (scripts/install-deps.sh installs it)");
}

PrivatePulseServer::PrivatePulseServer() {
  if (const char* server = std::getenv("PULSE_SERVER"))
    saved_server_ = server;
  const std::string pulseaudio = find_on_path("pulseaudio");
  pactl_ = find_on_path("pactl");
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-pulse-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  address_ = "unix:" + (dir_ / "native").string();

  std::vector<std::string> args = {
      pulseaudio,
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "-n",
      "--load=module-null-sink sink_name=ostrel_test",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
  };
  const auto env = server_environment(dir_);
  std::vector<char*> argv, envp;
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const auto& item : env)
    envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);

  const std::string log = (dir_ / "pulseaudio.log").string();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int failed =
      ::posix_spawn(&pid_, pulseaudio.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error(std::string("cannot start pulseaudio: ") + std::strerror(failed));
  }

  ::setenv("PULSE_SERVER", address_.c_str(), 1);

  try {
    wait_until_ready(log);
  } catch (...) {
    stop();
    throw;
  }
}

void PrivatePulseServer::wait_until_ready(const std::string& log) {
  // The bound only ends a failing run: a loaded machine may take long to start the server.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("pulseaudio ended at start:\n" + read_all(log));
    }
    auto info = run_and_capture({pactl_, {"info"}}, true);
    if (info && info->exit_code == 0 &&
        info->out.find("Default Sink: ostrel_test") != std::string::npos) {
      return;
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("pulseaudio did not answer:\n" + read_all(log));
    // Each look starts a pactl: not so often that it takes the CPU the server needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PrivatePulseServer::~PrivatePulseServer() {
  stop();
}

void PrivatePulseServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (saved_server_) {
    ::setenv("PULSE_SERVER", saved_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PrivatePulseServer::pactl(const std::vector<std::string>& args) const {
  auto ran = run_and_capture({pactl_, args}, true);
  if (!ran || ran->exit_code != 0)
    throw std::runtime_error("pactl failed: " + (ran ? ran->err : ran.error().text()));
  return ran->out;
}

void PrivatePulseServer::add_default_sink(const std::string& name, unsigned rate) const {
  pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=" + std::to_string(rate),
         "channels=2"});
  pactl({"set-default-sink", name});
}

}  // namespace ostrel::testing
