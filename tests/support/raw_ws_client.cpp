#include "support/raw_ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/loopback_connect.hpp"

namespace ostrel::testing {

RawWsClient::RawWsClient(std::uint16_t port, const std::string& from)
    : fd_(connect_loopback(port, from).release()), port_(port) {
  if (fd_ < 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawWsClient::~RawWsClient() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::string RawWsClient::upgrade_request(const std::map<std::string, std::string>& headers) const {
  std::map<std::string, std::string> all{
      {"Host", "127.0.0.1:" + std::to_string(port_)},
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"},
  };
  for (const auto& [name, value] : headers)
    all[name] = value;
  std::string request = "GET / HTTP/1.1\r\n";
  for (const auto& [name, value] : all) {
    if (!value.empty())
      request += name + ": " + value + "\r\n";
  }
  request += "\r\n";
  return request;
}

int RawWsClient::upgrade(const std::map<std::string, std::string>& headers) {
  send_bytes(upgrade_request(headers));
  return upgrade_answer();
}

int RawWsClient::upgrade_answer() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t end = std::string::npos;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(pending_.size() + 1, deadline))
      return 0;
  }
  const std::string head = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  if (!head.starts_with("HTTP/1.1 ") || head.size() < 12)
    return 0;
  return std::stoi(head.substr(9, 3));
}

void RawWsClient::send_bytes(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;  // the server ended the connection; what it saw is what the test checks
    }
    sent += static_cast<std::size_t>(n);
  }
}

void RawWsClient::send_frame(std::uint8_t opcode, const std::string& payload, bool final,
                             std::optional<std::uint64_t> length_in_header) {
  const std::uint64_t length = length_in_header.value_or(payload.size());
  std::string frame;
  frame += static_cast<char>((final ? 0x80 : 0x00) | opcode);
  if (length < 126) {
    frame += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((length >> shift) & 0xFF);
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(key, 4);
  const std::size_t start = frame.size();
  frame += payload;
  for (std::size_t i = start; i < frame.size(); ++i)
    frame[i] = static_cast<char>(frame[i] ^ key[(i - start) % 4]);
  send_bytes(frame);
}

bool RawWsClient::fill(std::size_t count, std::chrono::steady_clock::time_point deadline) {
  char chunk[65536];
  while (pending_.size() < count) {
    if (eof_)
      return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd polled{fd_, POLLIN, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<RawFrame> RawWsClient::read_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!fill(2, deadline))
    return std::nullopt;
  const auto first = static_cast<std::uint8_t>(pending_[0]);
  const auto second = static_cast<std::uint8_t>(pending_[1]);
  std::size_t header = 2;
  std::uint64_t length = second & 0x7F;
  const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (!fill(header + extra, deadline))
    return std::nullopt;
  if (extra) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i)
      length = (length << 8) | static_cast<std::uint8_t>(pending_[2 + i]);
    header += extra;
  }
  if (!fill(header + length, deadline))
    return std::nullopt;
  RawFrame frame{(first & 0x80) != 0, static_cast<std::uint8_t>(first & 0x0F),
                 pending_.substr(header, length)};
  pending_.erase(0, header + length);
  return frame;
}

std::optional<std::string> RawWsClient::read_type(const std::string& type,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string prefix = "{\"type\":\"" + type + "\"";
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    auto frame = read_frame(left);
    if (!frame)
      return std::nullopt;
    if (frame->opcode == 0x1 && frame->payload.starts_with(prefix))
      return frame->payload;
  }
}

bool RawWsClient::ended(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(pending_.size() + 1, deadline)) {
  }
  return eof_;
}

std::string RawWsClient::conn() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, address, sizeof address);
  return std::string(address) + ":" + std::to_string(ntohs(local.sin_port));
}

}  // namespace ostrel::testing
