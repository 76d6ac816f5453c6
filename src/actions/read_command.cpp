#include "actions/read_command.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <utility>
#include <vector>

extern char** environ;

namespace ostrel {

namespace {

using namespace asio::experimental::awaitable_operators;
using std::chrono_literals::operator""ms;

constexpr auto kExitPollInterval = 10ms;

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Starts `shell -c command` with its standard output on `output`; the pid, or none.
std::optional<pid_t> spawn_shell(const std::filesystem::path& shell, const std::string& command,
                                 int output) {
  SpawnSetup setup;
  // The companion ignores SIGPIPE, and ignored signals survive exec; commands get the
  // defaults and no blocked signals.
  sigset_t all;
  sigset_t none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
  ::posix_spawnattr_setsigmask(setup.attributes(), &none);
  ::posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(setup.actions(), output, STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors other subsystems opened without close-on-exec (sockets) stay ours.
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
#endif
  std::string program = shell.string();
  std::string flag = "-c";
  std::string script = command;
  std::array<char*, 4> argv = {program.data(), flag.data(), script.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                    environ) != 0) {
    return std::nullopt;
  }
  return pid;
}

// A started shell. Its exit is awaited through a process descriptor where the kernel has
// them, else by polling; it is always reaped, so its pid is never reused behind our back.
class ShellProcess {
 public:
  ShellProcess(pid_t pid, const asio::any_io_executor& executor, bool poll_for_exit)
      : pid_(pid), poll_timer_(executor) {
#ifdef SYS_pidfd_open
    if (!poll_for_exit) {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd >= 0)
        exit_watch_.emplace(executor, pidfd);
    }
#else
    (void)poll_for_exit;
#endif
  }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;
  // Only when the task is torn down before the shell ended.
  ~ShellProcess() {
    if (!reaped_) {
      kill();
      reap(0);
    }
  }

  // Completes once the shell has ended and been reaped, or when the wait is cancelled.
  Task<void> wait_for_exit() {
    if (exit_watch_) {
      auto [error] = co_await exit_watch_->async_wait(asio::posix::descriptor_base::wait_read,
                                                      asio::as_tuple(asio::use_awaitable));
      if (!error)
        reap(0);
      co_return;
    }
    while (!reap(WNOHANG)) {
      poll_timer_.expires_after(kExitPollInterval);
      auto [error] = co_await poll_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (error)
        co_return;
    }
  }

  void kill() {
    // Until it is reaped, the pid still names our child, even after it ended.
    if (!reaped_)
      ::kill(pid_, SIGKILL);
  }

  bool reaped() const {
    return reaped_;
  }

 private:
  bool reap(int options) {
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &status, options);
    } while (result < 0 && errno == EINTR);
    // ECHILD: someone ignores SIGCHLD and the system reaped it already.
    if (result == pid_ || (result < 0 && errno == ECHILD))
      reaped_ = true;
    return reaped_;
  }

  pid_t pid_;
  bool reaped_ = false;
  std::optional<asio::posix::stream_descriptor> exit_watch_;
  asio::steady_timer poll_timer_;
};

// Reads until the pipe closes (or the read is cancelled), keeping the first
// kReadCommandOutputLimit bytes.
Task<void> collect_output(asio::posix::stream_descriptor& pipe, std::string& output) {
  std::array<char, 4096> buffer;
  for (;;) {
    auto [error, got] =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    const std::size_t room = kReadCommandOutputLimit - output.size();
    output.append(buffer.data(), std::min(got, room));
    if (error)
      co_return;
  }
}

}  // namespace

Task<std::optional<std::string>> run_read_command(std::string command, ReadCommandOptions options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    co_return std::nullopt;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto pid = spawn_shell(options.shell, command, write_end.get());
  // Our copy of the write end must go, or the output would never close.
  write_end.reset();
  if (!pid)
    co_return std::nullopt;

  auto executor = co_await asio::this_coro::executor;
  ShellProcess shell(*pid, executor, options.poll_for_exit);
  asio::posix::stream_descriptor pipe(executor, read_end.release());
  asio::steady_timer limit(executor, options.time_limit);
  std::string output;

  auto finished = co_await ((collect_output(pipe, output) && shell.wait_for_exit()) ||
                            limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (finished.index() == 0)
    co_return output;
  // Over time. The shell may have ended while something it started still holds the output
  // open; killing is then skipped, since the shell is already reaped.
  shell.kill();
  pipe.close();
  if (!shell.reaped())
    co_await shell.wait_for_exit();
  co_return std::nullopt;
}

}  // namespace ostrel
