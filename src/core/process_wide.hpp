#pragma once
// Process-wide state is created on first use and never destroyed: worker threads that are
// still running while the process exits must never meet a destroyed lock or registry.
//
// Every process-wide object of the program, by layer (tests/check_process_wide.sh keeps this
// list and the code in step: a file that defines one must be listed here, and only those):
//
// core/runtime.cpp               Runtime::instance()      the workers and the blocking pool
// core/log.cpp                   stderr_lock()            one log line at a time
// core/layout_store.cpp          the layout cache and layout_file_lock()
// core/server_config.cpp         server_file_lock()       one writer of "server.json"
// core/app_prefs.cpp             locale_switch()          the tray's language
// core/device_link.cpp           device_link()            the installed DeviceLink, or none;
//                                device_arrivals()        what waits for a device to connect
//                                arrivals_counted()       how often one came while none was
// platform/child_process.cpp    engine_variables_set_here()  the engine switches set at start
// platform/synthesizer.cpp       factory_slot()           the key synthesizer (tests swap it)
// platform/hotkey_capture.cpp    capture_slot()           the desktop shortcuts held off
// platform/linux/host_programs.cpp, platform/macos/host_programs.cpp
//                                host_launcher(), host_sound_player(), host_volume_control(),
//                                host_now_playing()    what plays, from the system's players
// platform/linux/scratch_keymap.cpp  ScratchKeymap::instance()  the keycode borrowed for text
// platform/linux/keyboard_connection.cpp  KeyboardConnection::instance()  the X connection
//                                and keyboard description every key sequence uses
// platform/gtk/gtk_pasteboard.cpp  gtk_pasteboard()       the clipboard, used on the main thread
// platform/gtk/pixbuf_codec.cpp  pixbuf_codec()           image decode and encode
// device/broadcast_hub.cpp       broadcast_sender()       the hub every broadcast goes through
// device/client_registry.cpp     client_registry()        the connected devices
// device/client_session.cpp      the peers refused for too many connections
// device/computer_name.cpp       computer_name()          computed once
// device/device_server_link.cpp  link_device_server()     the server's DeviceLink
// device/lan_address.cpp         the LAN address watch
// device/message_routing.cpp     device_messages(), and the devices warned of an old app
// device/blob_route.cpp          the blob endpoint's handler
// device/ws_listener_status.cpp  status_slot()            the device port's bind outcome
// device/memory_return.cpp       return_memory_when_quiet()  when freed memory goes back
// device/board_requests.cpp      the board and accent changes waiting for their save
// clip/clip_stores.cpp          clip_offer_store()       offers until their upload or expiry
// clip/blob_store.cpp           blob_store()             blobs until expiry
// clip/encoded_image_cache.cpp  clipboard_image_cache()  the PNG last made of the clipboard
// clip/clipboard_reads.cpp      host_clipboard_reads()   one clipboard read at a time
// audio/audio_capture.cpp        capture_slot(), capture_subscriber_count()  the one capture;
//                                capture_subscriptions()  what waits for a listener
// audio/now_playing.cpp        now_playing_force(), now_playing_wakeup()  the publisher's signals
// audio/audio_server.cpp         audio_server()           the audio stream port
// audio/output_claims.cpp        audio_output_registry()  the devices' audio output reports
// actions/action_operations.cpp  action_operations()      what button actions end in
// actions/press_runs.cpp         device_press_runs()      the runs of device presses in flight
// actions/feed_support.cpp       steady_feed_clock()      the feeds' clock
// actions/key_synthesis.cpp      synthesizer_lock()       one key sequence at a time
// actions/shortcut_capture.cpp   capture_token()          the page's shortcut recording
// actions/unsaved_press_log.cpp  unsaved_press_log()    per device, when a dropped press was
//                                last logged
// shell/gtk_shell.cpp            page_policy()            read by the page scheme's handler
// shell/dispatcher.cpp           page_commands()          the page's command table

#include <cstddef>
#include <new>
#include <utility>

namespace ostrel {

template <class T>
class ProcessWide {
 public:
  template <class... Args>
  explicit ProcessWide(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;
  // Deliberately no destructor call for T.
  ~ProcessWide() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace ostrel
