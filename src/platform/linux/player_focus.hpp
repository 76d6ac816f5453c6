#pragma once
// Which MPRIS player now playing shows and the media keys reach, as a desktop's own
// media-player tracking picks it: the player last seen starting to play, or last commanded,
// stays chosen while it is on the bus, until another one starts playing.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One player as it answered: its bus name, "PlaybackStatus" and metadata. A player on the bus
// that did not answer in time has its bus name only.
struct PlayerReport {
  std::string bus_name;
  bool answered = true;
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
  // The player to show among `players` (every one on the bus, in bus-name order): one that
  // started playing since the last look, else the remembered one while it is there with a
  // title, else as choose_player. A player that did not answer this time counts as it last
  // answered, so a busy one is not taken for one that went away or started again; one that
  // never answered is left out. Remembers the choice and what each player said.
  std::optional<PlayerReport> choose(std::vector<PlayerReport> players);
  // The player last chosen or commanded: what now playing shows. Empty when none.
  const std::string& chosen() const { return chosen_; }
  // A command went to this player: it stays chosen until another one starts playing.
  void commanded(const std::string& bus_name);

 private:
  std::string chosen_;
  std::map<std::string, PlayerReport> last_;  // what each player at the last look said
};

}  // namespace ostrel
