#include "actions/media_keys.hpp"

#include <optional>
#include <utility>

namespace ostrel {

namespace {

std::optional<PlayerCommand> player_command(std::string_view action) {
  if (action == "play_pause")
    return PlayerCommand::play_pause;
  if (action == "next")
    return PlayerCommand::next;
  if (action == "prev")
    return PlayerCommand::previous;
  return std::nullopt;
}

}  // namespace

Task<Status> send_media_key(NowPlayingSource& players, std::string action,
                            std::function<Task<Status>()> press_key) {
  if (const auto command = player_command(action)) {
    auto ask = [&players, command = *command] { return players.command(command); };
    auto asked = co_await run_blocking(std::move(ask));
    if (asked) {
      if (!*asked)
        co_return fail("Media key failed: " + asked->error());
      co_return Status{};
    }
  }
  co_return co_await press_key();
}

}  // namespace ostrel
