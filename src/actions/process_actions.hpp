#pragma once
// The button actions that start another program: a link, an application or file, a shell
// command, a system action (lock, sleep, shut down, restart) and an Apple Shortcut. Inputs
// are checked here the same way on every system; the host's programs do the rest.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "platform/host_programs.hpp"

namespace ostrel {

// Links are checked, then opened with the host's opener; returns once it has started.
Status open_external_link(std::string_view url);
Status open_external_link(Launcher& launcher, std::string_view url);

// An application, a document or a folder; returns once it is being opened.
Status open_application(std::string_view path);
Status open_application(Launcher& launcher, std::string_view path);

// "lock", "sleep", "shutdown" or "restart"; returns once the program has started.
Status run_system_action(std::string_view action);
Status run_system_action(Launcher& launcher, std::string_view action);

// "/bin/sh -c" with the trimmed command, awaited without holding a thread, as long as it
// takes. A failure is the command's own error output, else "Exit code: N" ("?" when a signal
// ended it).
Task<Status> run_shell_command(std::string command);

// Runs the named Apple Shortcut and waits for its end.
Task<Status> run_apple_shortcut(std::string name);
Task<Status> run_apple_shortcut(Launcher& launcher, std::string name);

// The names of the user's Apple Shortcuts, in the tool's order.
Task<ShortcutList> list_apple_shortcuts();
Task<ShortcutList> list_apple_shortcuts(Launcher& launcher);

// The link that would be opened (trimmed), or the text saying why it is refused.
Expected<std::string, std::string> checked_link(std::string_view url);

// The trimmed path, cut right after its first ".exe" (any letter case).
std::string application_path(std::string_view path);

std::optional<SystemAction> system_action_named(std::string_view name);

}  // namespace ostrel
