#pragma once
// One recording of the default output shared by every audio session: the first subscriber
// starts it on its own thread, the last one to leave stops it. Chunks of 16-bit samples
// reach the sessions through a 32-chunk broadcast channel; a slow session loses chunks.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "device/broadcast_channel.hpp"

namespace ostrel {

struct CaptureSubscription {
  BroadcastReceiver chunks;  // interleaved signed 16-bit little-endian samples
  std::uint64_t lease = 0;   // the generation of the run joined
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;  // 1 or 2
};

inline constexpr std::size_t kCaptureChunkSlots = 32;

// Joins the running capture or starts one; blocking (it waits for the recording to start),
// so sessions run it on the blocking pool. A keyed error text when it cannot start.
Expected<CaptureSubscription> subscribe_capture();
// Leaves the run the lease names; a lease of an earlier run changes nothing.
void release_capture(std::uint64_t lease);
// How many sessions listen; read without a lock by the volume report and now playing.
std::atomic<unsigned>& capture_subscriber_count();
// Completes once a session listens: at once when one does, else when one subscribes.
Task<void> until_capture_subscribed();

// A delivered block as the sessions get it: whole frames, at most the first two channels,
// float samples scaled by 32768, held to the 16-bit range and rounded toward zero (NaN is 0).
std::string convert_capture_block(std::span<const std::uint8_t> block, bool float32,
                                  unsigned device_channels, unsigned published_channels);

// At most one log line per second for errors during capture; counts them all.
class CaptureErrorThrottle {
 public:
  // The count so far, and whether this error, in second `second`, is logged.
  std::pair<std::uint64_t, bool> record(std::uint64_t second);

 private:
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> last_logged_;
};

}  // namespace ostrel
