#pragma once
// What devices are told about the playing track, and when: a change at once, the cover only
// when it changed or was asked for, an unchanged state again on every tenth poll.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "platform/now_playing_source.hpp"

namespace ostrel {

struct NowPlayingState {
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  std::optional<std::string> artwork;  // image bytes, 1 to kMaxArtworkBytes
  bool operator==(const NowPlayingState&) const = default;
};

// 16 lower-case hex digits of SipHash-1-3 (key 0) over the length (64-bit little-endian) and
// the bytes: equal covers share an id.
std::string artwork_id(std::string_view bytes);
// The `now_playing` payload; `artwork` only when `with_artwork`, `artworkId` whenever there
// is a cover.
Json now_playing_payload(const NowPlayingState& state, bool with_artwork);

class NowPlayingPublisher {
 public:
  // Nobody listens: the next poll publishes in full.
  void forget() { last_.reset(); }
  // Nothing published yet, or a cover other than the last published one.
  bool cover_changed(const NowPlayingState& state) const {
    return !last_ || last_->artwork != state.artwork;
  }
  // The payload to publish for this poll's state, if any. `forced`: a device asked.
  std::optional<Json> on_poll(const NowPlayingState& state, bool forced);

 private:
  std::optional<NowPlayingState> last_;
  std::uint32_t polls_ = 0;
};

}  // namespace ostrel
