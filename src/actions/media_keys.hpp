#pragma once
// Media keys as this desktop gets them: play/pause, next and previous go to the player that
// now playing shows, since a desktop session without a media-key daemon routes the keys to
// no one; the key itself is pressed when no player is there, and for the volume keys.

#include <functional>
#include <string>

#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "platform/now_playing_source.hpp"

namespace ostrel {

// "play_pause", "next" and "prev" are handed to `players` on the blocking pool; every other
// action, and these when no player could be asked, runs `press_key`. A player's refusal is
// "Media key failed: {}" with its text.
Task<Status> send_media_key(NowPlayingSource& players, std::string action,
                            std::function<Task<Status>()> press_key);

}  // namespace ostrel
