#pragma once
// The device messages of audio streaming and now playing.

namespace ostrel {

// Adds them to the device message table; the program calls it once at start.
void register_audio_messages();

}  // namespace ostrel
