#pragma once
// The audio side's long-running tasks and the layout sync of its stream server.

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// Reports the system volume to devices while audio is streamed.
Task<void> run_pc_volume_loop();
// Publishes what is playing while audio is streamed.
Task<void> run_now_playing_loop();
// Starts the audio stream server when the saved layout has a relay button.
Task<void> start_audio_server(AppRef app);
// Starts or stops the audio stream server to match the layout.
Task<Status> sync_audio_server(AppRef app, Json layout);

}  // namespace ostrel
