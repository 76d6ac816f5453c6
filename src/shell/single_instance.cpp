/*
 * Makes one process per user the running instance and lets later launches pass it their arguments
 * and working directory over a Unix socket. claim_single_instance alternates between taking the
 * lock and handing the launch to the lock's holder; whichever works first decides this process's
 * role. The winner binds the socket and moves lock, socket and stop descriptor into an
 * InstanceListener, whose thread reads launches, runs the callback and answers one byte.
 * encode_launch and receive_launch are two ends of one format and must change together.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "core/log.hpp"
#include "shell/executable_install.hpp"

namespace ostrel {

namespace {

// The hand-over: this magic, a 32-bit count of texts, then each text as a 32-bit length and
// its bytes (host order: both ends are this machine). The first text is the working
// directory, the rest the arguments. The running instance answers one byte once it has
// passed the launch on.
constexpr std::string_view kMagic = "OSTRELv1";
constexpr char kAccepted = 'k';
// The receiver enforces both limits before it allocates a text: this one on the count, the next on
// the summed lengths of the texts.
constexpr std::uint32_t kMaxTexts = 65536;
constexpr std::size_t kMaxMessage = 1024 * 1024;
// Bounds each blocking send or receive, not the whole exchange. The sender waits no longer than
// this for the answer byte, so a slower callback makes the later launch report an error.
constexpr int kIoTimeoutSeconds = 5;
constexpr auto kClaimPatience = std::chrono::seconds(5);

std::string system_error_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The per-user folder; a /tmp fallback must be ours alone, or anybody could pose as us.
Expected<std::filesystem::path, std::string> runtime_folder(
    const SingleInstanceSettings& settings) {
  if (!settings.runtime_dir.empty())
    return settings.runtime_dir;
  // A relative value or a folder that does not exist is ignored, and the /tmp fallback is used
  // instead.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(xdg, ec))
      return std::filesystem::path(xdg);
  }
  const uid_t uid = ::geteuid();
  std::filesystem::path folder =
      std::filesystem::path("/tmp") / (settings.identifier + "-" + std::to_string(uid));
  // EEXIST is normal, as an earlier launch may have made the folder; the checks below then decide
  // whether it is usable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Cannot create " + folder.string() + ": " + system_error_text(errno));
  // lstat does not follow links, so a symbolic link under this name fails the directory test.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return fail("Cannot inspect " + folder.string() + ": " + system_error_text(errno));
  // No group or other bit may be set: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is
  // refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0)
    return fail(folder.string() + " is not a private folder of this user");
  return folder;
}

// The path must fit with its terminating zero. With Linux's 108-byte sun_path, 107 bytes are
// accepted and 108 are refused rather than cut to a different path.
Expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path)
    return fail("The instance socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The kernel supplies these credentials, so they do not depend on anything the peer sends. A
// failed query counts as a different user.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::geteuid();
}

// A call that runs out of time fails with EAGAIN, which send_all and receive_exact report as
// false, so a silent peer ends its exchange instead of blocking it forever.
void set_io_timeouts(int fd) {
  timeval timeout{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Loops because a stream may deliver fewer bytes than asked for. End of stream before `length`
// bytes is a failure; a zero length succeeds without reading, which lets empty arguments through.
bool receive_exact(int fd, char* out, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(fd, out, length, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    out += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

void append_u32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// For the directory "/tmp" and the single argument "a" the count is 2 and the message takes 8 + 4
// + (4 + 4) + (4 + 1) = 25 bytes.
std::string encode_launch(const Launch& launch) {
  std::string message(kMagic);
  append_u32(message, static_cast<std::uint32_t>(launch.arguments.size() + 1));
  const auto add = [&message](const std::string& text) {
    append_u32(message, static_cast<std::uint32_t>(text.size()));
    message += text;
  };
  add(launch.working_directory.string());
  for (const auto& argument : launch.arguments)
    add(argument);
  return message;
}

bool receive_u32(int fd, std::uint32_t& value) {
  return receive_exact(fd, reinterpret_cast<char*>(&value), sizeof value);
}

Expected<Launch, std::string> receive_launch(int fd) {
  std::string magic(kMagic.size(), '\0');
  std::uint32_t count = 0;
  if (!receive_exact(fd, magic.data(), magic.size()) || magic != kMagic ||
      !receive_u32(fd, count) || count == 0 || count > kMaxTexts) {
    return fail("not a launch");
  }
  std::size_t total = 0;
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    // The running sum is tested before the text is allocated, so a huge length is refused without
    // reserving memory for it.
    if (!receive_u32(fd, length) || (total += length) > kMaxMessage)
      return fail("launch cut short or too large");
    std::string text(length, '\0');
    if (!receive_exact(fd, text.data(), length))
      return fail("launch cut short");
    texts.push_back(std::move(text));
  }
  // The count was checked to be at least 1, so front() exists and begin() + 1 is at most end().
  Launch launch;
  launch.working_directory = texts.front();
  launch.arguments.assign(std::make_move_iterator(texts.begin() + 1),
                          std::make_move_iterator(texts.end()));
  return launch;
}

// nobody_listening is not an error: it tells claim_single_instance to try the lock again.
enum class HandOver { delivered, nobody_listening };

Expected<HandOver, std::string> hand_over(const sockaddr_un& address, const Launch& launch) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return fail("Cannot create a socket: " + system_error_text(errno));
  // ENOENT means there is no socket file yet or any more, ECONNREFUSED that no socket is listening
  // behind it. Both occur while the holder is starting or ending.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT)
      return HandOver::nobody_listening;
    return fail("Cannot reach the running instance: " + system_error_text(errno));
  }
  if (!peer_is_same_user(fd.get()))
    return fail("The instance socket belongs to another user");
  set_io_timeouts(fd.get());
  char answer = 0;
  if (!send_all(fd.get(), encode_launch(launch)) || !receive_exact(fd.get(), &answer, 1) ||
      answer != kAccepted) {
    return fail("The running instance did not take the launch");
  }
  return HandOver::delivered;
}

}  // namespace

InstanceListener::InstanceListener(Key, std::filesystem::path socket_path, UniqueFd lock,
                                   UniqueFd listener, UniqueFd stop, LaunchCallback callback)
    : socket_path_(std::move(socket_path)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      stop_(std::move(stop)),
      callback_(std::move(callback)) {
  // Started in the body, once every member that serve() reads has been initialised.
  thread_ = std::thread([this] { serve(); });
}

// The order matters: wake the thread, join it so that nobody uses the descriptors, close the
// socket, remove its file, and release the lock last.
InstanceListener::~InstanceListener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable())
    thread_.join();
  listener_.reset();
  // Still holding the lock: the socket file cannot be a newer instance's yet.
  ::unlink(socket_path_.c_str());
  lock_.reset();
}

void InstanceListener::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      write_log("warn", "app", "single instance: poll failed: " + system_error_text(errno));
      return;
    }
    // Looked at before the listener, so a stop request wins over launches still waiting to
    // connect.
    if (watched[1].revents != 0)
      return;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) {
      // Out of descriptors: wait a little instead of spinning on a ready listener.
      if (errno == EMFILE || errno == ENFILE)
        ::poll(nullptr, 0, 100);
      continue;
    }
    if (!peer_is_same_user(client.get()))
      continue;
    set_io_timeouts(client.get());
    // Clients are served one at a time. A bad launch is dropped without an answer; the closed
    // connection makes the sender's wait for the byte fail.
    auto launch = receive_launch(client.get());
    if (!launch)
      continue;
    // An exception must not leave the thread function, as that would terminate the program. After
    // a logged failure the launch is still answered as accepted.
    try {
      if (callback_)
        callback_(std::move(*launch));
    } catch (const std::exception& error) {
      write_log("warn", "app",
                std::string("single instance: launch handler failed: ") + error.what());
    }
    send_all(client.get(), std::string_view(&kAccepted, 1));
  }
}

Expected<InstanceClaim, std::string> claim_single_instance(const SingleInstanceSettings& settings,
                                                           const Launch& this_launch,
                                                           LaunchCallback on_launch) {
  auto folder = runtime_folder(settings);
  if (!folder)
    return fail(folder.error());
  const std::filesystem::path socket_path = *folder / (settings.identifier + ".instance");
  const std::filesystem::path lock_path = *folder / (settings.identifier + ".instance.lock");
  auto address = socket_address(socket_path);
  if (!address)
    return fail(address.error());

  // O_CLOEXEC keeps the lock from passing to programs started later, which could otherwise hold it
  // after this process has ended.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid())
    return fail("Cannot open " + lock_path.string() + ": " + system_error_text(errno));

  // The running instance may be between taking the lock and listening, or may be ending:
  // keep trying both sides for a while.
  const auto give_up = std::chrono::steady_clock::now() + kClaimPatience;
  for (;;) {
    // Non-blocking, so that a taken lock leads on to the hand-over instead of waiting for the
    // holder to exit.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      break;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail("Cannot lock " + lock_path.string() + ": " + system_error_text(errno));
    // Only nobody_listening leads to another round, 50 ms later and for about 5 seconds; any other
    // failure ends the claim at once.
    auto handed = hand_over(*address, this_launch);
    if (!handed)
      return fail(handed.error());
    if (*handed == HandOver::delivered)
      return InstanceClaim{};
    if (std::chrono::steady_clock::now() > give_up)
      return fail("Another instance holds " + lock_path.string() + " but does not answer");
    ::poll(nullptr, 0, 50);
  }

  // Ours now: whatever socket file is there was left by an instance that has ended.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
    return fail("Cannot remove " + socket_path.string() + ": " + system_error_text(errno));
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return fail("Cannot create a socket: " + system_error_text(errno));
  // Between bind and listen the file exists but connections are refused, which a concurrent launch
  // sees as nobody_listening and retries.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return fail("Cannot listen on " + socket_path.string() + ": " + system_error_text(errno));
  }
  ::chmod(socket_path.c_str(), 0600);
  // Becomes readable when the destructor writes to it, which ends the listener thread's unlimited
  // poll.
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid())
    return fail("Cannot create an event descriptor: " + system_error_text(errno));
  // The lock moves into the listener, so this process stays the running instance for as long as
  // the caller keeps the claim's listener.
  InstanceClaim claim;
  claim.listener = std::make_unique<InstanceListener>(InstanceListener::Key{}, socket_path,
                                                      std::move(lock), std::move(listener),
                                                      std::move(stop), std::move(on_launch));
  return claim;
}

Expected<Launch, std::string> current_launch() {
  auto arguments = original_arguments();
  if (!arguments)
    return fail(arguments.error());
  // With an error code, a working directory that has been deleted yields an error result rather
  // than an exception.
  std::error_code ec;
  auto directory = std::filesystem::current_path(ec);
  if (ec)
    return fail("Cannot read the working directory: " + ec.message());
  return Launch{std::move(*arguments), std::move(directory)};
}

}  // namespace ostrel
