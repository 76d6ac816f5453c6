#pragma once
// Keyboard input on this computer: shortcuts, media keys and typed text. Each operation is
// one whole key sequence under `synthesizer_lock`, on a synthesizer created for it alone.
// Button actions run them on the main thread through `call_on_main_thread`.

#include <string_view>

#include "core/expected.hpp"
#include "core/poisonable_mutex.hpp"
#include "platform/synthesizer.hpp"

namespace ostrel {

// Held for every whole key sequence (and by the permission probe), so two sequences never
// interleave: taken before the synthesizer is created, released after it has been dropped.
PoisonableMutex& synthesizer_lock();

// The settings every synthesizer is created with.
const SynthesizerSettings& default_synthesizer_settings();

// Parses the shortcut and plays it: modifiers down, keys down, then all up in reverse order.
Status run_shortcut(std::string_view shortcut);

// Clicks one of the six media keys by its action name ("play_pause", "volume_up", ...).
Status press_media_key(std::string_view action);

// Types the text, independent of the keyboard layout.
Status type_text(std::string_view text);

}  // namespace ostrel
