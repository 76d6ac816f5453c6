#pragma once
// Now playing: the publisher that tells listening devices what plays, the refresh and
// wake-up it answers to, and the media keys devices press.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "audio/now_playing_state.hpp"
#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "core/wake_signal.hpp"
#include "platform/now_playing_source.hpp"

namespace ostrel {

// Presses one media key ("play_pause", "next", ...): the program passes in the key synthesis
// (the audio layer includes no actions).
using MediaKeyPress = std::function<Task<Status>(AppHandle&, const std::string& action)>;

// Process-wide: "publish on the next poll even when nothing changed, with the cover", and the
// publisher's wake-up.
std::atomic<bool>& now_playing_force();
WakeSignal& now_playing_wakeup();

// Presses the key, then 400 ms later wakes the publisher (without forcing a publish).
Task<void> handle_media_control(AppRef app, MediaKeyPress press, std::string action);
// Wakes the publisher and makes it publish in full: a device asked, or a capture started.
void request_now_playing_refresh();

// Blocking: what the source says plays, nothing when nothing does.
std::optional<NowPlayingState> read_now_playing(NowPlayingSource& source);

// Endless: while audio is captured for a device, polls `source` every `period` (or when
// woken) and broadcasts `now_playing` as NowPlayingPublisher decides.
Task<void> publish_now_playing(NowPlayingSource& source,
                               std::chrono::steady_clock::duration period);

}  // namespace ostrel
