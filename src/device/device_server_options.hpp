#pragma once
// What the device server allows all its sessions together. The defaults serve the program;
// a test gives small figures to reach the bounds with a few connections.

#include <chrono>
#include <cstddef>

namespace ostrel {

struct DeviceServerOptions {
  // Bytes of messages that devices have begun and not finished, all sessions together: room
  // for six of the largest messages at once, far below what a hundred connections that each
  // send most of one would hold.
  std::size_t unfinished_message_bytes = 96 * 1024 * 1024;
  // How long a begun message may go without a new byte before its session is ended.
  std::chrono::milliseconds message_stall_limit = std::chrono::seconds(10);
  // Replies queued for devices and not yet written, all sessions together.
  std::size_t queued_reply_bytes = 64 * 1024 * 1024;
};

}  // namespace ostrel
