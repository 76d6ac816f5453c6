#include "audio/now_playing_state.hpp"

#include <array>
#include <cstring>

namespace ostrel {

namespace {

std::uint64_t rotate(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;  // the key is 0: these are the constants alone
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotate(v1, 13);
    v1 ^= v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate(v1, 17);
    v1 ^= v2;
    v2 = rotate(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

std::uint64_t read_le64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | at[i];
  return value;
}

std::uint64_t siphash13(std::string_view data) {
  SipState s;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8)
    s.absorb(read_le64(bytes + at));
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < data.size(); ++i)
    last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i)  // three finalisation rounds
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::string artwork_id(std::string_view bytes) {
  std::string input(8, '\0');
  std::uint64_t length = bytes.size();
  for (int i = 0; i < 8; ++i)
    input[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  input.append(bytes);
  const std::uint64_t hash = siphash13(input);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i)
    out[static_cast<std::size_t>(i)] = kHex[(hash >> (60 - 4 * i)) & 0xF];
  return out;
}

Json now_playing_payload(const NowPlayingState& state, bool with_artwork) {
  Json payload = Json::object();
  payload["album"] = state.album;
  payload["artist"] = state.artist;
  payload["playing"] = state.playing;
  payload["title"] = state.title;
  if (state.artwork) {
    payload["artworkId"] = artwork_id(*state.artwork);
    if (with_artwork)
      payload["artwork"] = encode_base64(*state.artwork);
  }
  return payload;
}

std::optional<Json> NowPlayingPublisher::on_poll(const NowPlayingState& state, bool forced) {
  ++polls_;
  bool with_artwork = true;
  if (last_) {
    if (*last_ == state && polls_ <= 9 && !forced)
      return std::nullopt;
    with_artwork = forced || last_->artwork != state.artwork;
  }
  polls_ = 0;
  last_ = state;
  return now_playing_payload(state, with_artwork);
}

}  // namespace ostrel
