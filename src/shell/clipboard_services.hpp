#pragma once

namespace ostrel {

// Gives clipboard sharing its GTK pasteboard, its image codec and the paste key press.
// Called once at start, before devices connect.
void install_clipboard_services();

}  // namespace ostrel
