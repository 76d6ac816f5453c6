#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/process_wide.hpp"
#include "core/unique_fd.hpp"
#include "platform/cloexec_pipe.hpp"

extern char** environ;

namespace ostrel {

namespace {

// Which of kOwnEngineVariables the companion set itself: filled before any thread runs, only
// read afterwards.
std::array<bool, std::size(kOwnEngineVariables)>& engine_variables_set_here() {
  static ProcessWide<std::array<bool, std::size(kOwnEngineVariables)>> set_here;
  return set_here.get();
}

}  // namespace

void set_own_engine_variables() {
  auto& set_here = engine_variables_set_here();
  for (std::size_t i = 0; i < std::size(kOwnEngineVariables); ++i) {
    const auto& variable = kOwnEngineVariables[i];
    if (!set_here[i] && ::getenv(variable.name) == nullptr)
      set_here[i] = ::setenv(variable.name, variable.value, 0) == 0;
  }
}

std::vector<char*> child_environment() {
  const auto& set_here = engine_variables_set_here();
  std::vector<char*> kept;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    bool own = false;
    for (std::size_t i = 0; i < std::size(kOwnEngineVariables) && !own; ++i) {
      const std::string_view name(kOwnEngineVariables[i].name);
      own = set_here[i] && text.size() > name.size() && text.starts_with(name) &&
            text[name.size()] == '=';
    }
    if (!own)
      kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr auto kExitPollInterval = std::chrono::milliseconds(10);

// Where one of the child's standard streams comes from or goes.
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
    // The companion ignores SIGPIPE, and ignored signals survive exec: children get every
    // signal's default and no blocked signals.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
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

// Closes every descriptor from 3 up in the child: sockets and files the companion opened
// (with or without close-on-exec) stay the companion's.
int close_the_rest(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
#else
  // Without closefrom: close what is open now, as far as the limit goes.
  const long highest = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) {
      if (int e = ::posix_spawn_file_actions_addclose(actions, fd))
        return e;
    }
  }
  return 0;
#endif
}

Expected<Spawned, IoError> start_child(const CommandLine& command, Stdio in, Stdio out, Stdio err) {
  SpawnFileActions actions;
  UniqueFd out_read, out_write, err_read, err_write;
  auto route = [&](int target, Stdio how, UniqueFd& read_end, UniqueFd& write_end) -> int {
    if (how == Stdio::null) {
      const int mode = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", mode, 0);
    }
    if (how == Stdio::pipe) {
      int ends[2];
      if (int e = open_cloexec_pipe(ends))
        return e;
      read_end.reset(ends[0]);
      write_end.reset(ends[1]);
      return ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), target);
    }
    return 0;
  };
  UniqueFd unused_read, unused_write;
  if (int e = route(STDIN_FILENO, in == Stdio::pipe ? Stdio::null : in, unused_read, unused_write))
    return Unexpected(IoError::from_errno(e));
  if (int e = route(STDOUT_FILENO, out, out_read, out_write))
    return Unexpected(IoError::from_errno(e));
  if (int e = route(STDERR_FILENO, err, err_read, err_write))
    return Unexpected(IoError::from_errno(e));
  if (int e = close_the_rest(actions.get()))
    return Unexpected(IoError::from_errno(e));

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  Spawned child;
  auto environment = child_environment();
  const int failed = ::posix_spawnp(&child.pid, command.program.c_str(), actions.get(),
                                    attributes.get(), argv.data(), environment.data());
  if (failed != 0)
    return Unexpected(IoError::from_errno(failed));
  // Only the child keeps the write ends, so reading ends when the child closes them.
  child.out = std::move(out_read);
  child.err = std::move(err_read);
  return child;
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return std::nullopt;
}

// A started child until it has been reaped. Its end is awaited through a process descriptor
// where the kernel has them, else by polling; no thread waits in waitpid.
class ChildExit {
 public:
  ChildExit(pid_t pid, const asio::any_io_executor& executor, bool poll_for_exit)
      : pid_(pid), poll_timer_(executor) {
#ifdef SYS_pidfd_open
    if (!poll_for_exit) {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd >= 0)
        watch_.emplace(executor, pidfd);
    }
#else
    (void)poll_for_exit;
#endif
  }
  ChildExit(const ChildExit&) = delete;
  ChildExit& operator=(const ChildExit&) = delete;
  // Only when the awaiting task is torn down before the end: the child is stopped and reaped
  // in the background.
  ~ChildExit();

  // Completes once the child has ended and been reaped, or when the wait is cancelled.
  Task<void> wait() {
    if (watch_) {
      // The descriptor can be reported ready while the child still runs (seen under load):
      // a blocking reap would then hold this worker, and the time limit waiting on it, until
      // the child ends. Only a reap that finds the child ended ends the wait.
      while (!reap(WNOHANG)) {
        auto [error] = co_await watch_->async_wait(asio::posix::descriptor_base::wait_read,
                                                   asio::as_tuple(asio::use_awaitable));
        if (error)
          co_return;
      }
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
  std::optional<int> exit_code() const {
    return exit_code_of(status_);
  }
  pid_t pid() const {
    return pid_;
  }
  void forget() {
    reaped_ = true;
  }

 private:
  bool reap(int options) {
    pid_t result;
    do {
      result = ::waitpid(pid_, &status_, options);
    } while (result < 0 && errno == EINTR);
    // ECHILD: someone ignores SIGCHLD and the system reaped it already.
    if (result == pid_ || (result < 0 && errno == ECHILD))
      reaped_ = true;
    return reaped_;
  }

  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
  std::optional<asio::posix::stream_descriptor> watch_;
  asio::steady_timer poll_timer_;
};

Task<void> reap_when_ended(pid_t pid) {
  ChildExit child(pid, co_await asio::this_coro::executor, false);
  co_await child.wait();
  if (!child.reaped())
    child.forget();  // the wait failed; nothing more can be done for it
}

// Collects the child's exit on the runtime, so no zombie stays behind and no thread waits.
void reap_in_background(pid_t pid) {
  spawn(reap_when_ended(pid));
}

ChildExit::~ChildExit() {
  if (reaped_)
    return;
  kill();
  reap_in_background(pid_);
}

void append_limited(std::string& into, const char* bytes, std::size_t count, std::size_t limit) {
  if (into.size() < limit)
    into.append(bytes, std::min(count, limit - into.size()));
}

// Reads until the stream closes (or the read is cancelled).
Task<void> read_stream(asio::posix::stream_descriptor* stream, std::string& into,
                       std::size_t limit) {
  if (stream == nullptr)
    co_return;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    auto [error, got] =
        co_await stream->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    append_limited(into, buffer.data(), got, limit);
    if (error)
      co_return;
  }
}

// What is already in the pipe, without waiting for more.
void drain(asio::posix::stream_descriptor* stream, std::string& into, std::size_t limit) {
  if (stream == nullptr || !stream->is_open())
    return;
  boost::system::error_code error;
  stream->non_blocking(true, error);
  if (error)
    return;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const std::size_t got = stream->read_some(asio::buffer(buffer), error);
    append_limited(into, buffer.data(), got, limit);
    if (error)
      return;
  }
}

std::optional<asio::posix::stream_descriptor> stream_of(UniqueFd fd,
                                                        const asio::any_io_executor& executor) {
  if (!fd.valid())
    return std::nullopt;
  std::optional<asio::posix::stream_descriptor> stream(std::in_place, executor);
  boost::system::error_code error;
  stream->assign(fd.get(), error);
  if (error)
    return std::nullopt;  // `fd` closes it; the child sees a broken pipe at worst
  fd.release();
  return stream;
}

// Run only on a strand of its own (see run_and_capture_async).
Task<Expected<ChildOutput, IoError>> capture_on_strand(CommandLine command,
                                                       CaptureOptions options) {
  auto spawned = start_child(command, Stdio::null, options.capture_out ? Stdio::pipe : Stdio::null,
                             options.capture_err ? Stdio::pipe : Stdio::null);
  if (!spawned)
    co_return Unexpected(std::move(spawned).error());
  auto executor = co_await asio::this_coro::executor;
  ChildExit child(spawned->pid, executor, options.poll_for_exit);
  auto out = stream_of(std::move(spawned->out), executor);
  auto err = stream_of(std::move(spawned->err), executor);
  auto* out_stream = out ? &*out : nullptr;
  auto* err_stream = err ? &*err : nullptr;
  ChildOutput output;
  const std::size_t limit = options.limit;

  auto run = [&]() -> Task<void> {
    auto reading =
        read_stream(out_stream, output.out, limit) && read_stream(err_stream, output.err, limit);
    if (options.until_output_closes) {
      co_await (std::move(reading) && child.wait());
      co_return;
    }
    auto first = co_await (std::move(reading) || child.wait());
    if (first.index() == 0) {
      co_await child.wait();  // both streams closed: the child is ending
    } else {
      // Ended; a process it left behind may hold the pipes, so take only what is there.
      drain(out_stream, output.out, limit);
      drain(err_stream, output.err, limit);
    }
  };

  if (options.time_limit) {
    asio::steady_timer limit_timer(executor, *options.time_limit);
    auto finished = co_await (run() || limit_timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (finished.index() == 1) {
      output.timed_out = true;
      child.kill();
      if (out)
        out->close();
      if (err)
        err->close();
      if (!child.reaped())
        co_await child.wait();
    }
  } else {
    co_await run();
  }
  if (!child.reaped())
    co_return Unexpected(IoError::custom("the program's end could not be waited for"));
  output.exit_code = child.exit_code();
  co_return output;
}

}  // namespace

Expected<void, IoError> start_detached(const CommandLine& command) {
  auto child = start_child(command, Stdio::inherit, Stdio::inherit, Stdio::inherit);
  if (!child)
    return Unexpected(std::move(child).error());
  reap_in_background(child->pid);
  return {};
}

Expected<std::optional<int>, IoError> run_and_wait(const CommandLine& command) {
  auto child = start_child(command, Stdio::inherit, Stdio::inherit, Stdio::inherit);
  if (!child)
    return Unexpected(std::move(child).error());
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0) {
    if (errno != EINTR)
      return Unexpected(IoError::from_errno(errno));
  }
  return exit_code_of(status);
}

Task<Expected<ChildOutput, IoError>> run_and_capture_async(CommandLine command,
                                                           CaptureOptions options) {
  // The reads, the exit wait and the time limit race each other in parallel groups, which
  // cancel the losers from the thread that finished first; on the runtime's plain executor
  // that touches a branch still running on another worker. A strand keeps them in turn.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, capture_on_strand(std::move(command), options),
                                    asio::use_awaitable);
}

Expected<ChildOutput, IoError> run_and_capture(const CommandLine& command, bool capture_out) {
  CaptureOptions options;
  options.capture_out = capture_out;
  return block_on(run_and_capture_async(command, options));
}

}  // namespace ostrel
