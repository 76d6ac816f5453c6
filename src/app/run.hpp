#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace ostrel {

class GtkShell;
class DesktopServices;

// Builds the shell and runs its event loop; returns the exit code it was asked for.
int run(std::vector<std::string> args);

// Once the loop is ready: preferences, tray, window, the background tasks, the press
// listener. An error ends the process.
Status setup(const std::shared_ptr<GtkShell>& shell, DesktopServices& services);

}  // namespace ostrel
