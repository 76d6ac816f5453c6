#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/unique_fd.hpp"

extern char** environ;

namespace ostrel {

namespace {

// Where a child's output stream goes.
enum class Stdio { inherit, null, pipe };

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    // The companion's own signal set-up (a blocked or ignored SIGPIPE, say) must not leak
    // into programs that expect the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A started child and the read ends of its captured streams.
struct Spawned {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

// Waits for the child's end; none when a signal ended it or it could not be waited for.
Expected<std::optional<int>, IoError> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return Unexpected(IoError::from_errno(errno));
  }
  if (WIFEXITED(status))
    return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
}

// Collects the child's exit on a thread of its own so that no zombie stays behind. When no
// thread can be started the child stays a zombie until the companion ends.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_for_exit(pid); }).detach();
  } catch (const std::system_error&) {
  }
}

// Owns a started child until it has been waited for; an unwaited child is handed to the
// background reaper.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0)
      reap_in_background(pid_);
  }
  pid_t pid() const { return pid_; }
  void reaped() { pid_ = -1; }

 private:
  pid_t pid_;
};

// A pipe whose ends no other child inherits; 0 or the error number.
int make_pipe(int ends[2]) {
#ifdef __linux__
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
#else
  // No pipe2 on macOS: a child started by another thread in between may inherit the ends.
  if (::pipe(ends) != 0)
    return errno;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return 0;
#endif
}

// Standard input is inherited or empty (/dev/null); the outputs may also be pipes.
Expected<Spawned, IoError> spawn(const CommandLine& command, bool empty_input, Stdio out,
                                 Stdio err) {
  SpawnFileActions actions;
  UniqueFd out_read, out_write, err_read, err_write;
  auto route = [&](int target, Stdio how, UniqueFd& read_end, UniqueFd& write_end) -> int {
    if (how == Stdio::null)
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
    if (how == Stdio::pipe) {
      int ends[2];
      if (int e = make_pipe(ends))
        return e;
      read_end.reset(ends[0]);
      write_end.reset(ends[1]);
      return ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), target);
    }
    return 0;
  };
  if (empty_input) {
    if (int e = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null",
                                                   O_RDONLY, 0)) {
      return Unexpected(IoError::from_errno(e));
    }
  }
  if (int e = route(STDOUT_FILENO, out, out_read, out_write))
    return Unexpected(IoError::from_errno(e));
  if (int e = route(STDERR_FILENO, err, err_read, err_write))
    return Unexpected(IoError::from_errno(e));

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  Spawned child;
  const int failed = ::posix_spawnp(&child.pid, command.program.c_str(), actions.get(),
                                    attributes.get(), argv.data(), environ);
  if (failed != 0)
    return Unexpected(IoError::from_errno(failed));
  // Only the child keeps the write ends, so reading ends when the child closes them.
  child.out = std::move(out_read);
  child.err = std::move(err_read);
  return child;
}

void append_limited(std::string& into, const char* bytes, std::size_t count) {
  if (into.size() < kCaptureLimit)
    into.append(bytes, std::min(count, kCaptureLimit - into.size()));
}

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads the pipes while the child runs; once it has ended, drains what is there and stops.
void read_until_exit(Spawned& child, ChildGuard& guard, ChildOutput& output, int& status) {
  struct Stream {
    UniqueFd* fd;
    std::string* into;
  };
  std::vector<Stream> open;
  for (auto [fd, into] : {Stream{&child.out, &output.out}, Stream{&child.err, &output.err}}) {
    if (fd->valid() && set_non_blocking(fd->get()))
      open.push_back({fd, into});
  }
  bool exited = false;
  char buffer[16 * 1024];
  while (!open.empty()) {
    if (!exited) {
      const pid_t done = ::waitpid(guard.pid(), &status, WNOHANG);
      if (done == guard.pid()) {
        exited = true;
        guard.reaped();
      }
    }
    std::vector<pollfd> polled;
    for (const auto& stream : open)
      polled.push_back({stream.fd->get(), POLLIN, 0});
    // While the child runs, wake now and then to notice its end; afterwards only take what
    // is already buffered.
    const int ready = ::poll(polled.data(), polled.size(), exited ? 0 : 50);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      if (exited || ready < 0)
        break;
      continue;
    }
    for (std::size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0)
        continue;
      const ssize_t got = ::read(open[i].fd->get(), buffer, sizeof buffer);
      if (got > 0) {
        append_limited(*open[i].into, buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return std::nullopt;
}

using asio::experimental::awaitable_operators::operator&&;

Task<void> read_stream(UniqueFd fd, std::string& into) {
  if (!fd.valid())
    co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor stream(executor);
  boost::system::error_code assigned;
  stream.assign(fd.get(), assigned);
  if (assigned)
    co_return;  // `fd` closes it; the child sees a broken pipe at worst
  fd.release();
  char buffer[16 * 1024];
  for (;;) {
    auto [error, got] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    append_limited(into, buffer, got);
    if (error)
      co_return;  // end of file or a read error: either way nothing more comes
  }
}

}  // namespace

Expected<void, IoError> start_detached(const CommandLine& command) {
  auto child = spawn(command, false, Stdio::inherit, Stdio::inherit);
  if (!child)
    return Unexpected(std::move(child).error());
  reap_in_background(child->pid);
  return {};
}

Expected<std::optional<int>, IoError> run_and_wait(const CommandLine& command) {
  auto child = spawn(command, false, Stdio::inherit, Stdio::inherit);
  if (!child)
    return Unexpected(std::move(child).error());
  return wait_for_exit(child->pid);
}

Expected<ChildOutput, IoError> run_and_capture(const CommandLine& command, bool capture_out) {
  auto child = spawn(command, true, capture_out ? Stdio::pipe : Stdio::null, Stdio::pipe);
  if (!child)
    return Unexpected(std::move(child).error());
  ChildGuard guard(child->pid);
  ChildOutput output;
  int status = 0;
  read_until_exit(*child, guard, output, status);
  if (guard.pid() > 0) {
    auto exit = wait_for_exit(guard.pid());
    guard.reaped();
    if (!exit)
      return Unexpected(std::move(exit).error());
    output.exit_code = *exit;
  } else {
    output.exit_code = exit_code_of(status);
  }
  return output;
}

Task<Expected<ChildOutput, IoError>> run_and_capture_async(CommandLine command) {
  auto child = spawn(command, true, Stdio::pipe, Stdio::pipe);
  if (!child)
    co_return Unexpected(std::move(child).error());
  ChildGuard guard(child->pid);
  ChildOutput output;
  auto reading = read_stream(std::move(child->out), output.out) &&
                 read_stream(std::move(child->err), output.err);
  co_await std::move(reading);

  // Both streams are closed, so the child is ending: look for its exit with a short, growing
  // pause instead of blocking a runtime thread in waitpid.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(guard.pid(), &status, WNOHANG);
    if (done == guard.pid()) {
      guard.reaped();
      output.exit_code = exit_code_of(status);
      co_return output;
    }
    if (done < 0 && errno != EINTR) {
      const int code = errno;
      guard.reaped();  // nothing left to wait for
      co_return Unexpected(IoError::from_errno(code));
    }
    timer.expires_after(pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

}  // namespace ostrel
