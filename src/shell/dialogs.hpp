#pragma once
// Native dialogs the page may open: a message (or yes/no question), an open-file and a
// save-file chooser. Each answers asynchronously; the main loop keeps running meanwhile.

#include "shell/gtk_shell.hpp"

namespace ostrel {

// Handles "dialog:message", "dialog:open" and "dialog:save" for the shell's window.
ShellOperations make_dialog_operations(const std::shared_ptr<GtkShell>& shell);

}  // namespace ostrel
