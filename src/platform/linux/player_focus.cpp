/*
 * Picks one player out of successive looks at the bus. choose() carries chosen_ and last_ from
 * look to look: silent players are filled in from last_, a fresh start is searched for, then
 * chosen_ and finally choose_player decide. commanded() changes chosen_ alone, so it shows at the
 * next choose(). There is no lock here; callers must serialise the calls.
 */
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

std::optional<PlayerReport> PlayerFocus::choose(std::vector<PlayerReport> players) {
  std::vector<PlayerReport> known;
  for (auto& player : players) {
    if (player.answered) {
      known.push_back(std::move(player));
    } else if (const auto last = last_.find(player.bus_name); last != last_.end()) {
      known.push_back(last->second);
    }
  }
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < known.size() && !chosen; ++i) {
    const auto last = last_.find(known[i].bus_name);
    // A player absent from last_ counts as not playing before. A silent one stands in with its own
    // last_ entry, so it never looks newly started.
    const bool started =
        known[i].status == "Playing" && (last == last_.end() || last->second.status != "Playing");
    if (started && has_title(known[i]))
      chosen = i;
  }
  if (!chosen) {
    const auto remembered = std::find_if(known.begin(), known.end(), [this](const auto& p) {
      return p.bus_name == chosen_ && has_title(p);
    });
    chosen = remembered != known.end()
                 ? std::optional(static_cast<std::size_t>(remembered - known.begin()))
                 : choose_player(known);
  }
  chosen_ = chosen ? known[*chosen].bus_name : std::string();
  // Rebuilt only after the comparison above has used the old reports.
  last_.clear();
  for (const auto& player : known)
    last_.emplace(player.bus_name, player);
  return chosen ? std::optional(known[*chosen]) : std::nullopt;
}

void PlayerFocus::commanded(const std::string& bus_name) {
  chosen_ = bus_name;
}

}  // namespace ostrel
