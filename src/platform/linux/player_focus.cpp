#include "platform/linux/player_focus.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace ostrel {

namespace {

bool has_title(const PlayerReport& player) {
  return !trim_white_space(player.title).empty();
}

}  // namespace

std::optional<std::size_t> choose_player(const std::vector<PlayerReport>& players) {
  for (const char* status : {"Playing", "Paused"}) {
    for (std::size_t i = 0; i < players.size(); ++i) {
      if (players[i].status == status && has_title(players[i]))
        return i;
    }
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (has_title(players[i]))
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> PlayerFocus::choose(const std::vector<PlayerReport>& players) {
  std::optional<std::size_t> chosen;
  std::vector<std::string> playing;
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (players[i].status != "Playing")
      continue;
    playing.push_back(players[i].bus_name);
    const bool started =
        std::find(playing_.begin(), playing_.end(), players[i].bus_name) == playing_.end();
    if (started && !chosen && has_title(players[i]))
      chosen = i;
  }
  if (!chosen) {
    const auto remembered = std::find_if(players.begin(), players.end(), [this](const auto& p) {
      return p.bus_name == chosen_ && has_title(p);
    });
    chosen = remembered != players.end()
                 ? std::optional(static_cast<std::size_t>(remembered - players.begin()))
                 : choose_player(players);
  }
  chosen_ = chosen ? players[*chosen].bus_name : std::string();
  playing_ = std::move(playing);
  return chosen;
}

void PlayerFocus::commanded(const std::string& bus_name) {
  chosen_ = bus_name;
}

}  // namespace ostrel
