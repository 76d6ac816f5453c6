#pragma once
// What a device may run: only actions the user configured on the saved button it names.

#include <string_view>

#include "core/button_config.hpp"
#include "core/json.hpp"

namespace ostrel {

// Whether every action the pressed button would run (its own, or each of its steps) matches
// an action configured on a saved button with the same `id`: the button itself, its steps,
// its `holdAction`, its toggle's `offAction`, or one of its custom commands as a command
// action. Only the fields the action type uses are compared, and a step's delay. A saved
// text holding "{value}" matches the pressed text with one number standing in each place.
bool press_is_configured(const ButtonConfig& pressed, const Json& saved_layout);

// Whether the layout holds a button with this id.
bool has_saved_button(const Json& saved_layout, std::string_view id);

// What the saved buttons with one id are, as far as a device's sound upload is concerned: a
// device may only change the sound of a sound button, never the path another kind runs.
enum class SoundUploadTarget { not_saved, not_a_sound_button, sound_button };
SoundUploadTarget sound_upload_target(const Json& saved_layout, std::string_view id);

}  // namespace ostrel
