#pragma once
// The device messages the button actions answer.

namespace ostrel {

// Adds them to the device message table; the program calls it once at start.
void register_action_messages();

}  // namespace ostrel
