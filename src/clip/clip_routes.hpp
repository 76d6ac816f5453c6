#pragma once
// The clipboard's device messages and its blob endpoint on the device port.

namespace ostrel {

// Adds them to the device routes; the program calls it once at start.
void register_clip_messages();

}  // namespace ostrel
