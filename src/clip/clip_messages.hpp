#pragma once
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "device/session_outbox.hpp"
#include "platform/pasteboard.hpp"

namespace ostrel {

// The one reply (a WebSocket message text) to a clipboard request, with its `reqId`.
// `from` is the device's registered name or empty; `app` may be null (no events, no paste).
Task<std::string> answer_clip_message(const std::string& type, const Json& payload, AppHandle* app,
                                      const std::string& from, Pasteboard& pasteboard);

// `clip_get`, `clip_set` and `clip_offer` from one device; replies go to its outbox.
Task<void> handle_clip_message(std::string type, Json payload, AppRef app,
                               std::optional<std::string> device_name, SessionOutbox outbox);

}  // namespace ostrel
