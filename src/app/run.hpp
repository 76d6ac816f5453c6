#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/expected.hpp"

namespace ostrel {

class GtkShell;
struct CommandServices;

// "Ostrel Companion (Dev)" for an identifier ending in ".dev", else "Ostrel Companion".
std::string display_title(std::string_view identifier);

// Builds the shell and runs its event loop; returns the exit code it was asked for.
int run(std::vector<std::string> args);

// Once the loop is ready: preferences, tray, window, the background tasks, the press
// listener. An error ends the process.
Status setup(const std::shared_ptr<GtkShell>& shell, const CommandServices& services);

}  // namespace ostrel
