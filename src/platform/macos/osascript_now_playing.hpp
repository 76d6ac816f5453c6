#pragma once
// Now playing on macOS: the system's now-playing service answers Apple's own processes only,
// so `osascript` runs a JavaScript for Automation script that prints one JSON line. Plain
// POSIX code, built and tested everywhere with a stand-in `osascript`.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/now_playing_source.hpp"

namespace ostrel {

// Prints {"title","artist","album","playing","artwork"} (artwork: base64, cover scaled to
// 512 on its longer side and re-encoded as JPEG 0.8 when larger), or {} when nothing plays.
extern const std::string_view kNowPlayingScript;

// The script's output: one JSON object, white space around it allowed; missing or null
// fields default, a field of another type makes the whole answer nothing. Artwork that is not
// base64 or larger than kMaxArtworkBytes is dropped; a blank title means nothing plays.
std::optional<MediaInfo> read_now_playing_output(std::string_view output);

class OsascriptNowPlaying final : public NowPlayingSource {
 public:
  explicit OsascriptNowPlaying(std::chrono::milliseconds time_limit = std::chrono::seconds(5))
      : time_limit_(time_limit) {}
  // Runs the script (killed past the time limit); a failed or non-zero run is nothing.
  std::optional<MediaInfo> read() override;

 private:
  std::chrono::milliseconds time_limit_;
};

}  // namespace ostrel
