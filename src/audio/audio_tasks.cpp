#include "audio/audio_tasks.hpp"

namespace ostrel {

// Audio streaming is not built yet: these tasks end at once and the sync has nothing to do.
Task<void> run_pc_volume_loop() {
  co_return;
}
Task<void> run_now_playing_loop() {
  co_return;
}
Task<void> start_audio_server(AppRef /*app*/) {
  co_return;
}
Task<Status> sync_audio_server(AppRef /*app*/, Json /*layout*/) {
  co_return Status{};
}

}  // namespace ostrel
