#pragma once
#include <string_view>

namespace ostrel {

// Injected into the page before its own scripts: the bridge object and the native
// replacements of window.alert and window.confirm.
extern const std::string_view kBridgeScript;

}  // namespace ostrel
