#pragma once
// Which MPRIS player now playing shows and the media keys reach, as a desktop's own
// media-player tracking picks it: the player last seen starting to play, or last commanded,
// stays chosen while it is on the bus, until another one starts playing.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One player as it answered: its bus name, "PlaybackStatus" and metadata.
struct PlayerReport {
  std::string bus_name;
  std::string status;  // "Playing", "Paused", "Stopped" or whatever the player said
  std::string title;
  std::string artist;  // the artists joined with ", "
  std::string album;
  std::string art_url;
};

// The player to show when none is remembered, from reports in bus-name order: the first
// playing one, else the first paused one, else the first with a title. Players without a
// title are never chosen.
std::optional<std::size_t> choose_player(const std::vector<PlayerReport>& players);

class PlayerFocus {
 public:
  // The player to show among `players` (bus-name order, as they answer now): one that started
  // playing since the last look, else the remembered one while it is there with a title,
  // else as choose_player. Remembers the choice and who plays now.
  std::optional<std::size_t> choose(const std::vector<PlayerReport>& players);
  // A command went to this player: it stays chosen until another one starts playing.
  void commanded(const std::string& bus_name);

 private:
  std::string chosen_;
  std::vector<std::string> playing_;  // bus names seen playing at the last look
};

}  // namespace ostrel
