/*
 * Wires clipboard sharing to GTK at start: the pasteboard and image codec are handed over
 * directly, while the paste key press is wrapped so that it runs on the main thread.
 */
#include "shell/clipboard_services.hpp"

#include "actions/key_synthesis.hpp"
#include "actions/main_thread.hpp"
#include "clip/paste_shortcut.hpp"
#include "platform/gtk/gtk_services.hpp"

namespace ostrel {

namespace {

Task<Status> press_on_main_thread(AppHandle& app, const char* shortcut) {
  return call_on_main_thread(app, [shortcut] { return run_shortcut(shortcut); });
}

}  // namespace

void install_clipboard_services() {
  install_host_pasteboard(gtk_pasteboard());
  install_image_codec(pixbuf_codec());
  install_shortcut_press(press_on_main_thread);
}

}  // namespace ostrel
