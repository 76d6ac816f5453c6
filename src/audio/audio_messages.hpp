#pragma once
// The device messages of audio streaming and now playing.

#include "audio/now_playing.hpp"

namespace ostrel {

// Adds them to the device message table; the program calls it once at start. A device's
// `media_control` presses its key through `press`.
void register_audio_messages(MediaKeyPress press);

}  // namespace ostrel
