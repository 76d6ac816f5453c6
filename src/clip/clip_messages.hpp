#pragma once
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "device/session_outbox.hpp"

namespace ostrel {

// `clip_get`, `clip_set` and `clip_offer` from one device; replies go to its outbox.
Task<void> handle_clip_message(std::string type, Json payload, AppRef app,
                               std::optional<std::string> device_name, SessionOutbox outbox);

}  // namespace ostrel
