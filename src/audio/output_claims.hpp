#pragma once
// Devices that play this computer's audio announce their own outputs; the desktop page lists
// them. One report per connection, kept until the next one or the end of the connection.

#include <optional>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace ostrel {

// Stores the connection's report, or with none removes it; the page hears of every change
// through "audio-outputs-changed" (a removal of nothing is no change).
void set_client_audio_output(AppHandle& app, std::string_view conn, std::optional<Json> report);
// Copies of the stored reports, in no particular order.
Json get_audio_outputs();

}  // namespace ostrel
