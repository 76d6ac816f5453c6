#pragma once
// A plain WebSocket client for tests, with its own io_context: every call blocks, and every
// read gives up after a timeout so a missing frame fails the test instead of hanging it. The
// default timeouts only end a failing test: a loaded machine may take seconds for one frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::testing {

class WsTestClient {
 public:
  // Connects to 127.0.0.1:port and completes the handshake. `receive_buffer` shrinks the
  // socket's receive buffer (to make a client that stops reading fall behind quickly);
  // `from` is the loopback address it connects from (another host, such as "127.0.0.2").
  explicit WsTestClient(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt,
                        const std::string& from = "127.0.0.1");
  ~WsTestClient();

  void send(const std::string& text);
  // The next text frame; nothing on timeout, close or error.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads until a text frame starts with the given type prefix, dropping others.
  std::optional<std::string> read_type(
      const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // True when the server sent a close frame (or closed) before the timeout.
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Sends a ping message and waits for the pong: everything sent before has been handled.
  void sync();

  // "<from>:<local port>", as the server registers this client.
  std::string conn() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_tcp_port();

}  // namespace ostrel::testing
