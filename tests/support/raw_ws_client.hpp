#pragma once
// A WebSocket client on a plain socket that sees the wire as it is: every frame by itself
// (fragments are not joined, close frames are not answered) and any frame it is told to send,
// valid or not. Every wait gives up after a timeout; the defaults only end a failing test, so
// they leave a loaded machine seconds for one frame.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ostrel::testing {

struct RawFrame {
  bool final = true;
  std::uint8_t opcode = 0;
  std::string payload;
};

class RawWsClient {
 public:
  // Connects to 127.0.0.1:port from the loopback address `from`; nothing is sent yet.
  explicit RawWsClient(std::uint16_t port, const std::string& from = "127.0.0.1");
  ~RawWsClient();
  RawWsClient(const RawWsClient&) = delete;
  RawWsClient& operator=(const RawWsClient&) = delete;

  // Sends an upgrade request with these headers (a default Host unless given; an empty
  // value leaves a header out) and returns the status code of the answer, 0 when none came.
  int upgrade(const std::map<std::string, std::string>& headers = {});
  // The same in steps: the request upgrade() sends, and the status code of the answer.
  std::string upgrade_request(const std::map<std::string, std::string>& headers = {}) const;
  int upgrade_answer();
  void send_bytes(const std::string& bytes);
  // A masked frame; `length_in_header` announces another length than the payload's.
  void send_frame(std::uint8_t opcode, const std::string& payload, bool final = true,
                  std::optional<std::uint64_t> length_in_header = std::nullopt);
  void send_text(const std::string& text) { send_frame(0x1, text); }

  // The next frame; nothing when the connection ended or the timeout passed first.
  std::optional<RawFrame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads text frames until one starts with {"type":"<type>"; nothing otherwise.
  std::optional<std::string> read_type(
      const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // True once the server has ended the connection (end of stream or reset) within the time.
  bool ended(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::string conn() const;
  int fd() const { return fd_; }

 private:
  // Appends at least `count` bytes to `pending_`; false at the end or the deadline.
  bool fill(std::size_t count, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::uint16_t port_;
  std::string pending_;
  bool eof_ = false;
};

}  // namespace ostrel::testing
