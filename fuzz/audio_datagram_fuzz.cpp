// Datagrams on the audio port: only KVU2 with a token is a registration, and its
// acknowledgement echoes exactly the token's four bytes.
#include <cstddef>
#include <cstdint>

#include "audio/audio_wire.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The port reads at most 64 bytes of a datagram.
  const std::size_t read =
      size < ostrel::kRegistrationReadSize ? size : ostrel::kRegistrationReadSize;
  const ostrel::ByteView datagram(data, read);
  const auto token = ostrel::decode_registration(datagram);
  if (!token)
    return 0;
  FUZZ_CHECK(read >= 8);
  FUZZ_CHECK(*token == ostrel::get_u32(data + 4));
  const auto ack = ostrel::encode_acknowledgement(datagram);
  FUZZ_CHECK(ack[0] == 'K' && ack[1] == 'V' && ack[2] == 'K' && ack[3] == '2');
  FUZZ_CHECK(ostrel::get_u32(&ack[4]) == *token);
  return 0;
}
