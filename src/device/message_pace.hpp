#pragma once
// How fast a message that a device has begun must go on arriving. A byte now and then is not
// enough: a message that trickles in holds what it has for as long as its peer likes, so it
// must also keep a pace on average from its first byte on, once a grace is over.

#include <chrono>
#include <cstddef>

namespace ostrel {

struct MessagePaceRule {
  // No new byte for this long ends the message.
  std::chrono::milliseconds stall_limit;
  // Bytes a second since the first, on average; none: no such bound.
  std::size_t min_bytes_per_second = 0;
  // How long a message may take before the average counts.
  std::chrono::milliseconds grace;
};

class MessagePace {
 public:
  using Clock = std::chrono::steady_clock;

  // A message whose first `bytes` came at `began`.
  MessagePace(const MessagePaceRule& rule, Clock::time_point began, std::size_t bytes)
      : rule_(rule), began_(began), last_(began), bytes_(bytes) {}

  void arrived(Clock::time_point now, std::size_t bytes) {
    last_ = now;
    bytes_ += bytes;
  }

  struct Deadline {
    Clock::time_point at;  // when more must have come
    bool stalled = false;  // then: no new byte; otherwise too slow on average
  };
  Deadline deadline() const;

 private:
  MessagePaceRule rule_;
  Clock::time_point began_;
  Clock::time_point last_;
  std::size_t bytes_;
};

}  // namespace ostrel
