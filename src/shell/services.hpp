#pragma once
// Wires the program's parts together: the commands' services, the button actions'
// operations and the background tasks that setup starts.

#include <filesystem>
#include <memory>

#include "core/app_handle.hpp"
#include "shell/dispatcher.hpp"

namespace ostrel {

class GtkShell;

CommandServices make_command_services(const std::shared_ptr<GtkShell>& shell);
// Fills action_operations() with this platform's operations.
void install_action_operations();

// The live-data feeds for buttons (metrics, custom values).
void start_background_feeds(const AppRef& app, const std::filesystem::path& config_dir);
// The volume report, now playing and the audio stream server.
void start_media_tasks(const AppRef& app);

}  // namespace ostrel
