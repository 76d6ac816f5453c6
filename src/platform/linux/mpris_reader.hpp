#pragma once
// Now playing on Linux: the MPRIS players on the D-Bus session bus
// (org.mpris.MediaPlayer2.*, interface org.mpris.MediaPlayer2.Player), asked over GDBus.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/player_focus.hpp"
#include "platform/now_playing_source.hpp"

namespace ostrel {

class MprisReader final : public NowPlayingSource {
 public:
  // `bus_address`: a D-Bus address; none for the user's session bus.
  explicit MprisReader(std::optional<std::string> bus_address = std::nullopt);
  ~MprisReader() override;
  MprisReader(const MprisReader&) = delete;
  MprisReader& operator=(const MprisReader&) = delete;

  // One reader at a time (the publisher's poll); bounded by D-Bus call time limits and the
  // cover's fetch limits.
  std::optional<MediaInfo> read() override;
  // Calls PlayPause, Next or Previous on the player `read` last chose while it is on the bus,
  // else on the one a look now chooses or the first that answers, and keeps that player
  // chosen; nothing when no player could be asked.
  std::optional<Status> command(PlayerCommand command) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel
