#pragma once
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"

namespace ostrel {

// Keeps a device's announcement of its audio outputs, per connection.
void set_client_audio_output(AppHandle& app, std::string_view conn, const Json& report);

}  // namespace ostrel
