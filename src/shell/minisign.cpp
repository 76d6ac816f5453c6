#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/text.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Standard base64 with padding; the whole text must decode.
Expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready())
    return fail("libsodium could not be initialised");
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (::sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("not base64");
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

Expected<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
  auto bytes = decode_base64(trim_white_space(line));
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return fail("The update public key is not a minisign Ed25519 public key");
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Expected<MinisignPublicKey, std::string> key_from_file_text(std::string_view text) {
  const auto lines = split_lines(trim_white_space(text));
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix))
    return fail("The update public key is not a minisign public key file");
  return key_from_line(lines[1]);
}

Expected<MinisignSignature, std::string> signature_from_file_text(std::string_view text) {
  const std::string bad = "The update signature is not a minisign signature";
  const auto lines = split_lines(trim_white_space(text));
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return fail(bad);
  }
  auto signature_bytes = decode_base64(trim_white_space(lines[1]));
  auto global_bytes = decode_base64(trim_white_space(lines[3]));
  if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes ||
      global_bytes->size() != 64) {
    return fail(bad);
  }
  const std::string_view algorithm = std::string_view(*signature_bytes).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail(bad + " (unknown algorithm)");
  MinisignSignature signature;
  signature.prehashed = algorithm == "ED";
  copy_into(signature.key_id, std::string_view(*signature_bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*signature_bytes).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global_bytes);
  return signature;
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the ID as a little-endian 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xF];
  }
  return text;
}

Expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  text = trim_white_space(text);
  if (starts_with(text, kUntrustedPrefix))
    return key_from_file_text(text);
  auto decoded = decode_base64(text);
  if (decoded && starts_with(*decoded, kUntrustedPrefix))
    return key_from_file_text(*decoded);
  return key_from_line(text);
}

Expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  text = trim_white_space(text);
  if (starts_with(text, kUntrustedPrefix))
    return signature_from_file_text(text);
  auto decoded = decode_base64(text);
  if (!decoded)
    return fail("The update signature is neither a minisign signature nor its base64");
  return signature_from_file_text(*decoded);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data) {
  if (!sodium_ready())
    return fail("libsodium could not be initialised");
  if (signature.key_id != key.key_id) {
    return fail("Update refused: it is signed with key " + minisign_key_id_text(signature.key_id) +
                ", not with the configured update key " + minisign_key_id_text(key.key_id));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_length = data.size();
  if (signature.prehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64, "minisign prehashes with BLAKE2b-512");
    ::crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (::crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                    key.key.data()) != 0) {
    return fail("Update refused: its signature does not verify with the configured update key");
  }
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (::crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
    return fail("Update refused: the trusted comment of its signature does not verify");
  }
  return {};
}

}  // namespace ostrel
