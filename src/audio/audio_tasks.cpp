#include "audio/audio_tasks.hpp"

#include "audio/fill_text.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "audio/audio_capture.hpp"
#include "audio/audio_server.hpp"
#include "audio/now_playing.hpp"
#include "audio/pc_volume_report.hpp"
#include "core/device_link.hpp"
#include "core/layout_store.hpp"
#include "core/log.hpp"
#include "platform/host_programs.hpp"

namespace ostrel {

Task<void> run_pc_volume_loop() {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  PcVolumeReport report;
  for (;;) {
    if (capture_subscriber_count().load() == 0) {
      // Nobody listens: sleep until someone does instead of waking every 0.7 s.
      report.forget();
      co_await until_capture_subscribed();
    }
    pause.expires_after(std::chrono::milliseconds(700));
    co_await pause.async_wait(asio::use_awaitable);
    if (capture_subscriber_count().load() == 0) {
      report.forget();
      continue;
    }
    auto raw = co_await run_blocking([] { return host_volume_control().read(); });
    if (!raw)
      continue;
    const float volume = std::clamp(raw->percent / 100.0f, 0.0f, 1.0f);
    if (auto payload = report.on_reading(volume, raw->muted))
      co_await device_link().broadcast("pc_volume", std::move(*payload));
  }
}

Task<void> run_now_playing_loop() {
  co_await publish_now_playing(host_now_playing(), std::chrono::milliseconds(1500));
}

Task<void> start_audio_server(AppRef app) {
  const auto layout = co_await shared_current_layout(*app);
  auto synced = co_await sync_audio_server(app, layout ? *layout : Json());
  if (!synced)
    write_log("error", "audio", fill("start audio server failed: {}", synced.error()));
}

Task<Status> sync_audio_server(AppRef /*app*/, Json layout) {
  co_return co_await audio_server().sync(layout);
}

}  // namespace ostrel
