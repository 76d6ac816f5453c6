#pragma once
// The device-to-companion half of WebSocket framing (RFC 6455), read here rather than by the
// protocol library so that a bad frame ends the session without a close frame of the
// library's own, and a frame's size is checked from its header before anything is read for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

inline constexpr std::size_t kMaxDeviceFrameBytes = 16 * 1024 * 1024;

struct DeviceFrame {
  enum class Kind { text, binary, ping, pong, close } kind;
  std::string payload;  // the whole message for text and binary
};

// The status with which the companion answers a device's close frame, from that frame's
// payload (RFC 6455, 5.5.1 and 7.4): the device's own when an endpoint may send it, 1000 when
// it gave none; none (a close frame without a status) for a status that never goes on the
// wire, is reserved or lies outside every range, and for a payload too short to hold one.
std::optional<std::uint16_t> close_answer_status(std::string_view close_payload);

// Takes frames from the front of a byte stream: masked, no extension bits, control frames
// short and whole, continuation only inside a message. Frames above kMaxDeviceFrameBytes,
// messages above the message limit and text that is not UTF-8 are errors.
class DeviceFrameReader {
 public:
  explicit DeviceFrameReader(std::size_t max_message_bytes) : max_message_(max_message_bytes) {}

  struct Step {
    std::size_t consumed = 0;          // bytes of the input used up
    std::optional<DeviceFrame> frame;  // a whole message or control frame, when one ended
    std::size_t wanted = 0;            // nothing ended: at least this many more bytes needed
  };
  // One frame from the front of `input` when it lies there whole; the violation otherwise.
  // A frame's size is checked from its header, before its payload is waited for.
  Expected<Step, std::string> take(std::string_view input);

  // Whether a violation of take() is a frame or message past the limits (not a broken one).
  static bool is_too_big(std::string_view error);

  // Whether a message's first frames were taken and its last is still to come.
  bool in_message() const { return in_message_; }
  // What the frames taken so far of an unfinished message hold.
  std::size_t held_bytes() const { return message_.size(); }

 private:
  std::size_t max_message_;
  std::string message_;
  bool in_message_ = false;
  bool message_is_text_ = false;
};

}  // namespace ostrel
