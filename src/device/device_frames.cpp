#include "device/device_frames.hpp"

#include <cstdint>

#include "core/files.hpp"

namespace ostrel {

namespace {

enum Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// The status of a close that says nothing more than that the device is done.
constexpr std::uint16_t kNormalClosure = 1000;

constexpr std::string_view kFrameTooBig = "frame too big";
constexpr std::string_view kMessageTooBig = "message too big";

std::uint8_t byte_at(std::string_view input, std::size_t index) {
  return static_cast<std::uint8_t>(input[index]);
}

}  // namespace

std::optional<std::uint16_t> close_answer_status(std::string_view close_payload) {
  if (close_payload.empty())
    return kNormalClosure;
  if (close_payload.size() < 2)
    return std::nullopt;
  const auto status =
      static_cast<std::uint16_t>((byte_at(close_payload, 0) << 8) | byte_at(close_payload, 1));
  // The statuses the protocol defines for the wire (1004, 1005, 1006 and 1015 are not), and
  // the range left to applications.
  const bool defined = (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014);
  const bool for_applications = status >= 3000 && status <= 4999;
  if (defined || for_applications)
    return status;
  return std::nullopt;
}

bool DeviceFrameReader::is_too_big(std::string_view error) {
  return error == kFrameTooBig || error == kMessageTooBig;
}

Expected<DeviceFrameReader::Step, std::string> DeviceFrameReader::take(std::string_view input) {
  if (input.size() < 2)
    return Step{0, std::nullopt, 2 - input.size()};
  const std::uint8_t first = byte_at(input, 0);
  const std::uint8_t second = byte_at(input, 1);
  const bool final = (first & 0x80) != 0;
  const auto opcode = static_cast<std::uint8_t>(first & 0x0F);
  if ((first & 0x70) != 0)
    return fail("reserved bits set");
  if ((second & 0x80) == 0)
    return fail("unmasked frame");

  std::size_t header = 2;
  std::uint64_t length = second & 0x7F;
  if (length == 126)
    header += 2;
  else if (length == 127)
    header += 8;
  header += 4;  // masking key
  if (input.size() < header)
    return Step{0, std::nullopt, header - input.size()};
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      length = (length << 8) | byte_at(input, 2 + i);
  }

  const bool control = (opcode & 0x8) != 0;
  if (control) {
    if (opcode != kClose && opcode != kPing && opcode != kPong)
      return fail("unknown opcode");
    if (!final || length > 125)
      return fail("bad control frame");
  } else if (opcode == kContinuation) {
    if (!in_message_)
      return fail("continuation outside a message");
  } else if (opcode == kText || opcode == kBinary) {
    if (in_message_)
      return fail("new message inside a message");
  } else {
    return fail("unknown opcode");
  }
  if (length > kMaxDeviceFrameBytes)
    return fail(std::string(kFrameTooBig));
  if (!control && length > max_message_ - (in_message_ ? message_.size() : 0))
    return fail(std::string(kMessageTooBig));
  if (input.size() - header < length)
    return Step{0, std::nullopt, header + length - input.size()};

  const std::size_t size = static_cast<std::size_t>(length);
  const std::string_view key = input.substr(header - 4, 4);
  const std::string_view masked = input.substr(header, size);
  std::string payload;
  std::string& target = control ? payload : message_;
  const std::size_t start = target.size();
  target.resize(start + size);
  for (std::size_t i = 0; i < size; ++i)
    target[start + i] = static_cast<char>(masked[i] ^ key[i % 4]);
  const std::size_t consumed = header + size;

  if (control) {
    const auto kind = opcode == kClose  ? DeviceFrame::Kind::close
                      : opcode == kPing ? DeviceFrame::Kind::ping
                                        : DeviceFrame::Kind::pong;
    return Step{consumed, DeviceFrame{kind, std::move(payload)}, 0};
  }
  if (opcode != kContinuation) {
    in_message_ = true;
    message_is_text_ = opcode == kText;
  }
  if (!final)
    return Step{consumed, std::nullopt, 0};
  in_message_ = false;
  std::string message = std::move(message_);
  message_.clear();
  if (message_is_text_ && !is_valid_utf8(message))
    return fail("text is not UTF-8");
  const auto kind = message_is_text_ ? DeviceFrame::Kind::text : DeviceFrame::Kind::binary;
  return Step{consumed, DeviceFrame{kind, std::move(message)}, 0};
}

}  // namespace ostrel
