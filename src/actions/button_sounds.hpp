#pragma once
#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// A sound file a device uploads for one of its buttons.
Task<void> handle_sound_upload(AppRef app, Json payload);

}  // namespace ostrel
