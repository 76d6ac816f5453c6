#include "audio/now_playing.hpp"

#include <boost/asio/steady_timer.hpp>

#include "audio/audio_capture.hpp"
#include "audio/fill_text.hpp"
#include "core/device_link.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "core/text.hpp"

namespace ostrel {

std::atomic<bool>& now_playing_force() {
  static ProcessWide<std::atomic<bool>> force(false);
  return force.get();
}

WakeSignal& now_playing_wakeup() {
  static ProcessWide<WakeSignal> wakeup;
  return wakeup.get();
}

void request_now_playing_refresh() {
  now_playing_force().store(true);
  now_playing_wakeup().notify();
}

Task<void> handle_media_control(AppRef app, MediaKeyPress press, std::string action) {
  if (app && press) {
    Status pressed = co_await press(*app, action);
    if (pressed) {
      write_log("debug", "media", fill("control {}", action));
    } else {
      write_log("warn", "media", fill("control {} failed: {}", action, pressed.error()));
    }
  }
  asio::steady_timer pause(co_await asio::this_coro::executor);
  pause.expires_after(std::chrono::milliseconds(400));
  co_await pause.async_wait(asio::use_awaitable);
  now_playing_wakeup().notify();
}

std::optional<NowPlayingState> read_now_playing(NowPlayingSource& source) {
  auto info = source.read();
  if (!info || trim_white_space(info->title).empty())
    return std::nullopt;
  NowPlayingState state{std::move(info->title), std::move(info->artist), std::move(info->album),
                        info->playing, std::move(info->artwork)};
  if (state.artwork && (state.artwork->empty() || state.artwork->size() > kMaxArtworkBytes))
    state.artwork.reset();
  return state;
}

Task<void> publish_now_playing(NowPlayingSource& source,
                               std::chrono::steady_clock::duration period) {
  NowPlayingPublisher publisher;
  for (;;) {
    // Without listeners only a wake-up can matter, and a capture start always sends one (a
    // wake-up is kept while nobody waits, so one that lands before this wait is not lost).
    if (capture_subscriber_count().load() > 0)
      co_await now_playing_wakeup().wait_for(period);
    else
      co_await now_playing_wakeup().wait();
    const bool forced = now_playing_force().exchange(false);
    if (capture_subscriber_count().load() == 0) {
      publisher.forget();
      continue;
    }
    auto read = [&source] { return read_now_playing(source); };
    std::optional<NowPlayingState> state = co_await run_blocking(std::move(read));
    const NowPlayingState current = state ? std::move(*state) : NowPlayingState{};
    const bool cover_changed = publisher.cover_changed(current);
    if (auto payload = publisher.on_poll(current, forced)) {
      if (cover_changed)
        write_log("debug", "media",
                  fill("now playing changed (artwork: {})", current.artwork ? "true" : "false"));
      co_await device_link().broadcast("now_playing", std::move(*payload));
    }
  }
}

}  // namespace ostrel
