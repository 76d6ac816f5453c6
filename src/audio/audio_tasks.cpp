#include "audio/audio_tasks.hpp"

#include "audio/fill_text.hpp"

#include "audio/audio_server.hpp"
#include "core/layout_store.hpp"
#include "core/log.hpp"

namespace ostrel {

// The volume report and now playing are not built yet: these tasks end at once.
Task<void> run_pc_volume_loop() {
  co_return;
}
Task<void> run_now_playing_loop() {
  co_return;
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
