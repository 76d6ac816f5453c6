#pragma once
#include <string>
#include <string_view>

namespace ostrel {

// The name the window and the tray show: the development flavour (an identifier ending in
// ".dev", exact case) says so, so both builds can run side by side without confusion.
std::string display_title(std::string_view identifier);

}  // namespace ostrel
