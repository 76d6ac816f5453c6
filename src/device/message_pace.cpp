#include "device/message_pace.hpp"

#include <algorithm>

namespace ostrel {

MessagePace::Deadline MessagePace::deadline() const {
  const Clock::time_point stall_at = last_ + rule_.stall_limit;
  if (rule_.min_bytes_per_second == 0)
    return Deadline{stall_at, true};
  // The bytes so far keep the average at the pace until this long after the first.
  const auto covered = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      static_cast<double>(bytes_) / static_cast<double>(rule_.min_bytes_per_second)));
  const Clock::time_point slow_at = began_ + std::max<Clock::duration>(covered, rule_.grace);
  if (stall_at <= slow_at)
    return Deadline{stall_at, true};
  return Deadline{slow_at, false};
}

}  // namespace ostrel
