// The first bytes of an audio connection: a hello is taken only whole, with its magic and a
// version of 2 or more; anything else is a version 1 connection.
#include <cstddef>
#include <cstdint>

#include "audio/audio_wire.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto hello = ostrel::decode_client_hello({data, size});
  if (hello) {
    FUZZ_CHECK(size == ostrel::kClientHelloSize);
    FUZZ_CHECK(data[0] == 'K' && data[1] == 'V' && data[2] == 'H' && data[3] == '2');
    FUZZ_CHECK(hello->version >= 2);
    FUZZ_CHECK(ostrel::starting_level(hello->level) <= 3);
  }
  return 0;
}
