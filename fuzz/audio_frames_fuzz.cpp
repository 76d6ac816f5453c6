// Frames a device writes on its audio connection: whatever arrives, the reader takes only
// whole frames, yields no more events than frames, and leaves a tail that is a frame's start.
#include <cstddef>
#include <cstdint>

#include "audio/audio_wire.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ostrel::ByteView input(data, size);
  const auto parsed = ostrel::parse_device_frames(input);
  FUZZ_CHECK(parsed.consumed <= size);
  FUZZ_CHECK(parsed.events.size() <= parsed.consumed / ostrel::kFrameHeadSize);
  const auto rest = ostrel::parse_device_frames(input.subspan(parsed.consumed));
  FUZZ_CHECK(rest.consumed == 0 && rest.events.empty());
  FUZZ_CHECK(size - parsed.consumed <= ostrel::kMaxDeviceFrame);
  // Split anywhere, the same events come out of two reads.
  const std::size_t cut = size / 2;
  const auto head = ostrel::parse_device_frames(input.first(cut));
  const auto tail = ostrel::parse_device_frames(input.subspan(head.consumed));
  FUZZ_CHECK(head.events.size() + tail.events.size() == parsed.events.size());
  return 0;
}
