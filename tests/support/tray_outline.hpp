#pragma once
// A tray menu written as lines of text, so a test compares whole menus at a glance.

#include <string>
#include <vector>

#include "shell/tray_menu.hpp"

namespace ostrel::testing {

// One line per item: `<kind> <id> "<label>"` with " disabled" and " checked" when so,
// children indented by two blanks, separators as "---".
std::vector<std::string> tray_outline(const std::vector<TrayItem>& items);

}  // namespace ostrel::testing
