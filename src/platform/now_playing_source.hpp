#pragma once
// What the desktop is playing, read from the system's players: the platform side of now
// playing. Reading blocks (it asks other programs), so callers run it on the blocking pool.

#include <cstddef>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace ostrel {

// Covers larger than this are dropped; longer sides above kArtworkMaxSide are scaled down.
inline constexpr std::size_t kMaxArtworkBytes = 400 * 1024;
inline constexpr unsigned kArtworkMaxSide = 512;
inline constexpr int kArtworkJpegQuality = 80;

struct MediaInfo {
  std::string title;  // never blank: a player without a title is nothing playing
  std::string artist;
  std::string album;
  bool playing = false;
  std::optional<std::string> artwork;  // image bytes, 1 to kMaxArtworkBytes
};

// What a media key asks of a player.
enum class PlayerCommand { play_pause, next, previous };

class NowPlayingSource {
 public:
  virtual ~NowPlayingSource() = default;
  // Blocking. Nothing when nothing plays or the system could not be asked.
  virtual std::optional<MediaInfo> read() = 0;
  // Blocking. Hands the command to the player `read` shows (to some player when none
  // is shown): nothing when no player could be asked, so the caller presses the media
  // key instead; else whether the player took it. A system whose media keys reach its
  // players by themselves asks none.
  virtual std::optional<Status> command(PlayerCommand) { return std::nullopt; }
};

// This system's source, created on first use and kept for the process.
NowPlayingSource& host_now_playing();

// A cover as it is sent: longer side at most kArtworkMaxSide (a larger one is scaled to it
// and re-encoded as JPEG through the installed image codec), at most kMaxArtworkBytes.
// Nothing when it cannot be read or stays too large.
std::optional<std::string> fit_artwork(std::string bytes);

}  // namespace ostrel
