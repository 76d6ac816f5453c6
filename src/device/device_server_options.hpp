#pragma once
// What the device server allows all its sessions together. The defaults serve the program;
// a test gives small figures to reach the bounds with a few connections.

#include <chrono>
#include <cstddef>

namespace ostrel {

struct DeviceServerOptions {
  // Bytes of messages that devices have begun and not finished, all sessions together: room
  // for six of the largest messages at once, far below what a hundred connections that each
  // send most of one would hold. Past it a host that holds no more than an even share (this
  // divided among the hosts with unfinished messages) still gets room from the host holding
  // the most: with eight other hosts holding all they can, a phone's 8 MiB message still fits.
  std::size_t unfinished_message_bytes = 96 * 1024 * 1024;
  // How long a begun message may go without a new byte before its session is ended.
  std::chrono::milliseconds message_stall_limit = std::chrono::seconds(10);
  // The pace a begun message must keep on average from its first byte, once past the grace:
  // 16 KiB/s is 128 kbit/s, below what a phone on a poor Wi-Fi link sends (an 8 MiB message
  // would take over eight minutes at it). A message sent nearly whole and then trickled ends
  // after its size divided by this, a 1 MiB one after 64 s.
  std::size_t message_min_bytes_per_second = 16 * 1024;
  std::chrono::milliseconds message_pace_grace = std::chrono::seconds(10);
  // Replies queued for devices and not yet written, all sessions together.
  std::size_t queued_reply_bytes = 64 * 1024 * 1024;
};

}  // namespace ostrel
