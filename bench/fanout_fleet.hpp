#pragma once
// The fan-out bench's devices: plain TCP sockets upgraded to WebSocket, read by a few epoll
// threads that take whatever has arrived in one large recv and cut the frames out of it.
// Kept this lean so that the load client, not the server under test, is never the limit:
// a general WebSocket library pays a read and several handler hops per message.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fanout_histogram.hpp"
#include "support/loopback_connect.hpp"

namespace fanout {

inline std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes all of `bytes` to a non-blocking socket, waiting for room when it is full.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd writable{fd, POLLOUT, 0};
      (void)::poll(&writable, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

// Broadcasts that a device triggered (an `audio_claim` whose `clientId` is "SEQ.NANOS", answered
// by an `audio_target` to every device), counted as each device gets them.
struct TriggeredTally {
  TriggeredTally(std::size_t count, std::size_t fleet_size) : arrived(count), devices(fleet_size) {}
  std::vector<std::atomic<std::uint32_t>> arrived;  // per broadcast: devices that have it
  std::atomic<std::uint64_t> complete{0};           // broadcasts every device has
  const std::size_t devices;

  void arrival(std::size_t seq) {
    if (seq < arrived.size() && arrived[seq].fetch_add(1, std::memory_order_relaxed) + 1 == devices)
      complete.fetch_add(1, std::memory_order_release);
  }
};

// One connected device of the load client. Its reader thread alone touches the input and
// the counters while a burst runs; the driver reads them once every device has ended.
class Device {
 public:
  static constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
  static constexpr std::size_t kReadBytes = 256 * 1024;

  explicit Device(int fd) : fd_(fd) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() { ::close(fd_); }

  int fd() const { return fd_; }

  std::atomic<bool> greeted{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> closed{false};
  bool counting = false;                        // changed only while the device is quiet
  std::atomic<std::int64_t> layout_arrival{0};  // when the last sync_layout came
  std::atomic<TriggeredTally*> tally{nullptr};  // set while the device is quiet
  std::uint64_t received = 0;
  std::int64_t last_arrival = 0;
  Histogram latency;

  // Bytes that followed the upgrade answer, before the device was handed to its reader.
  void take_early(std::string_view bytes) {
    input_.assign(bytes.begin(), bytes.end());
    used_ = input_.size();
    if (!take_frames(monotonic_ns()))
      mark_closed();
  }

  // On the reader thread: everything the socket holds now. False once the device closed.
  bool read_ready() {
    for (;;) {
      if (input_.size() - used_ < kReadBytes)
        input_.resize(used_ + kReadBytes);
      const std::size_t room = input_.size() - used_;
      const ssize_t got = ::recv(fd_, input_.data() + used_, room, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        mark_closed();
        return false;
      }
      used_ += static_cast<std::size_t>(got);
      if (!take_frames(monotonic_ns())) {
        mark_closed();
        return false;
      }
      if (static_cast<std::size_t>(got) < room)
        return true;  // drained; the next readiness brings more
    }
  }

  // A masked text frame from the device, as clients must send.
  bool send_text(std::string_view text) { return send_frame(0x1, text); }

 private:
  // The driver's texts and the reader's pongs may cross: one whole frame at a time.
  bool send_frame(unsigned opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(payload.size() >> 8));
      frame.push_back(static_cast<char>(payload.size() & 0xff));
    }
    const std::array<unsigned char, 4> mask{0x37, 0xfa, 0x21, 0x3d};
    frame.append(reinterpret_cast<const char*>(mask.data()), mask.size());
    for (std::size_t i = 0; i < payload.size(); ++i)
      frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]));
    std::lock_guard guard(send_lock_);
    return send_all(fd_, frame);
  }

  void mark_closed() {
    greeted.store(true);
    greeted.notify_all();
    closed.store(true, std::memory_order_release);
    closed.notify_all();
  }

  // Cuts every whole frame from the front of the input; false on a frame no server sends.
  bool take_frames(std::int64_t now) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t left = used_ - at;
      if (left < 2)
        break;
      const auto* head = reinterpret_cast<const unsigned char*>(input_.data() + at);
      if ((head[1] & 0x80) != 0 || (head[0] & 0x70) != 0)
        return false;  // masked, or extension bits
      std::uint64_t size = head[1] & 0x7f;
      std::size_t head_size = 2;
      if (size == 126) {
        if (left < 4)
          break;
        size = (std::uint64_t{head[2]} << 8) | head[3];
        head_size = 4;
      } else if (size == 127) {
        if (left < 10)
          break;
        size = 0;
        for (int i = 2; i < 10; ++i)
          size = (size << 8) | head[i];
        head_size = 10;
      }
      if (size > kMaxMessage)
        return false;
      if (left < head_size + size)
        break;
      const std::string_view payload(input_.data() + at + head_size, size);
      at += head_size + size;
      const unsigned opcode = head[0] & 0x0f;
      const bool final_frame = (head[0] & 0x80) != 0;
      if (opcode == 0x8)
        return false;  // the server closed
      if (opcode == 0x9) {
        (void)send_frame(0xA, payload);  // a server that pings ends a device that never answers
        continue;
      }
      if (opcode >= 0x8)
        continue;  // a pong carries nothing for the bench
      if (opcode != 0x0)
        message_.clear();
      if (final_frame && opcode != 0x0) {
        on_text(payload, now);
      } else {
        message_.append(payload);
        if (final_frame)
          on_text(message_, now);
      }
    }
    if (at > 0) {
      std::memmove(input_.data(), input_.data() + at, used_ - at);
      used_ -= at;
    }
    return true;
  }

  void on_text(std::string_view text, std::int64_t now) {
    if (!greeted.load(std::memory_order_relaxed)) {
      greeted.store(true, std::memory_order_release);
      greeted.notify_all();
    }
    if (text.starts_with(R"({"type":"sync_layout")"))
      layout_arrival.store(now, std::memory_order_release);
    if (text.starts_with(R"({"type":"bench_end")")) {
      ended.store(true, std::memory_order_release);
      return;
    }
    if (text.starts_with(R"({"type":"audio_target")")) {
      on_triggered(text, now);
      return;
    }
    const auto at = text.rfind("\"t\":");
    if (!counting || at == std::string_view::npos || text.size() - at > 40)
      return;
    const std::int64_t sent = std::strtoll(text.data() + at + 4, nullptr, 10);
    ++received;
    latency.add(now - sent);
    last_arrival = now;
  }

  void on_triggered(std::string_view text, std::int64_t now) {
    TriggeredTally* counted = tally.load(std::memory_order_acquire);
    const auto at = text.find(R"("clientId":")");
    if (!counting || counted == nullptr || at == std::string_view::npos)
      return;
    char* rest = nullptr;
    const unsigned long long seq = std::strtoull(text.data() + at + 12, &rest, 10);
    if (rest == nullptr || *rest != '.')
      return;
    const std::int64_t sent = std::strtoll(rest + 1, nullptr, 10);
    ++received;
    latency.add(now - sent);
    last_arrival = now;
    counted->arrival(seq);
  }

  int fd_;
  std::string input_;
  std::size_t used_ = 0;
  std::string message_;  // a fragmented message so far
  std::mutex send_lock_;
};

// Connects, sends the upgrade request and reads the answer; the device keeps what followed.
inline std::unique_ptr<Device> connect_device(std::uint16_t port) {
  ostrel::UniqueFd connection = ostrel::testing::connect_loopback(port);
  if (!connection.valid())
    return nullptr;
  const int fd = connection.get();
  auto device = std::make_unique<Device>(connection.release());
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!send_all(fd, request))
    return nullptr;
  std::string answer;
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
      return nullptr;
    answer.append(chunk, static_cast<std::size_t>(got));
    end = answer.find("\r\n\r\n");
  }
  if (!answer.starts_with("HTTP/1.1 101"))
    return nullptr;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    return nullptr;
  device->take_early(std::string_view(answer).substr(end + 4));
  return device;
}

// N devices connected one after another (each waits for its greeting before the next
// connects), read by kThreads epoll threads.
class Fleet {
 public:
  static constexpr unsigned kThreads = 4;

  Fleet(std::uint16_t port, std::size_t size) {
    try {
      connect_all(port, size);
    } catch (...) {
      stop();
      throw;
    }
  }

  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;
  ~Fleet() { stop(); }

  double connect_seconds() const { return connect_seconds_; }
  std::vector<std::unique_ptr<Device>>& devices() { return devices_; }

 private:
  struct Reader {
    int epoll = -1;
    int stop = -1;
    std::thread thread;
  };

  void connect_all(std::uint16_t port, std::size_t size) {
    for (unsigned i = 0; i < kThreads; ++i) {
      Reader& reader = readers_[i];
      reader.epoll = ::epoll_create1(EPOLL_CLOEXEC);
      reader.stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = nullptr;
      ::epoll_ctl(reader.epoll, EPOLL_CTL_ADD, reader.stop, &event);
      reader.thread = std::thread([&reader] { read_loop(reader.epoll); });
    }
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < size; ++i) {
      auto device = connect_device(port);
      if (!device)
        throw std::runtime_error("a device could not connect");
      Device& added = *device;
      devices_.push_back(std::move(device));
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.ptr = &added;
      ::epoll_ctl(readers_[i % kThreads].epoll, EPOLL_CTL_ADD, added.fd(), &event);
      added.greeted.wait(false, std::memory_order_acquire);
      if (added.closed.load())
        throw std::runtime_error("a device could not connect");
    }
    connect_seconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Every device hangs up; each reader ends once its devices saw the end.
  void stop() {
    for (auto& device : devices_)
      ::shutdown(device->fd(), SHUT_RDWR);
    for (auto& device : devices_)
      device->closed.wait(false, std::memory_order_acquire);
    for (auto& reader : readers_) {
      if (!reader.thread.joinable())
        continue;
      const std::uint64_t one = 1;
      (void)::write(reader.stop, &one, sizeof one);
      reader.thread.join();
      ::close(reader.stop);
      ::close(reader.epoll);
    }
    devices_.clear();
  }

  static void read_loop(int epoll) {
    std::array<epoll_event, 64> events{};
    for (;;) {
      const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        return;
      for (int i = 0; i < ready; ++i) {
        auto* device = static_cast<Device*>(events[static_cast<std::size_t>(i)].data.ptr);
        if (device == nullptr)
          return;
        if (!device->read_ready())
          ::epoll_ctl(epoll, EPOLL_CTL_DEL, device->fd(), nullptr);
      }
    }
  }

  std::array<Reader, kThreads> readers_;
  std::vector<std::unique_ptr<Device>> devices_;
  double connect_seconds_ = 0;
};

}  // namespace fanout
