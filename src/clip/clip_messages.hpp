#pragma once
#include <optional>
#include <string>

#include "clip/clipboard_reads.hpp"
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

// The request's `reqId`, null when it has none.
Json clip_request_id(const Json& payload);

// `clip_set` and `clip_offer` from one device; the reply goes to its outbox.
Task<void> handle_clip_message(std::string type, Json payload, AppRef app,
                               std::optional<std::string> device_name, SessionOutbox outbox);

// One device's `clip_get` (its turn, with the requests folded into it): the host clipboard's
// snapshot, shared with other requests of the same read. The answer is written only for a
// session that still runs and has room for it in its outbox.
Task<void> answer_clip_get(ClipboardReads::Turn turn, SessionOutbox outbox);

}  // namespace ostrel
