#pragma once
// Minisign public keys and signatures (Ed25519), checked with libsodium.
//
// A public key is accepted as the key file's text, as the base64 of that text (the form the
// updater's setting holds, 152 characters), or as the file's bare key line (56 characters).
// A signature is accepted as the ".minisig" text or as its base64 (one line, easy to put in
// JSON). Both the legacy form ("Ed", the data signed as it is) and the prehashed form ("ED",
// its BLAKE2b-512 digest signed) verify; the trusted comment's global signature must verify
// too, so the comment cannot be swapped.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
Expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Success only when `data` carries a valid signature by `key` and the trusted comment is
// intact. The error texts are meant for the user.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data);

// A key ID the way minisign prints it ("71CB6A8E26890EAC").
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace ostrel
