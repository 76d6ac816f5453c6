// A device's text frame: the envelope reader never crashes, and an envelope it reads, written
// back in the companion's own form, reads to the same envelope.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/message_routing.hpp"
#include "device/ws_message.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto envelope = ostrel::read_device_envelope(text);
  if (!envelope)
    return 0;
  const ostrel::Json payload = envelope->payload ? *envelope->payload : ostrel::Json();
  const auto again = ostrel::read_device_envelope(ostrel::ws_message_text(envelope->type, payload));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->type == envelope->type);
  FUZZ_CHECK(again->payload == envelope->payload);
  return 0;
}
